// The drawing-handle table, once per process: the host and every module (each with its own
// copy of the platform layer) hand out and accept the same handle values. The table only keeps
// books; the objects belong to the copy of the platform code that made them. Each starts with
// the small header below: its kind and layout as that code numbers them, so a copy built
// differently finds "no such handle" instead of misreading the object, and the function that
// frees it, so whichever copy lets go of the last reference, the maker's code frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Com.h"

extern "C" {

struct ZmHandleObject {
    std::uint32_t kind;    // the maker's kind of object
    std::uint32_t layout;  // the maker's layout of the object behind this header
    // Changed only by ZmHandleAddRef and ZmHandleRelease; the maker sets 1 for its own.
    std::int32_t references;
    // Frees the object; called once, when the last reference goes.
    void (*release)(ZmHandleObject* object);
};

// Adds an object, taking over the caller's reference; returns its handle, or 0 (the object then
// released) when the table is full or memory runs out. A stock object is never removed and is
// not counted among the live objects.
std::uint32_t ZmHandleInsert(ZmHandleObject* object, BOOL stock);
// The object of a live handle, with a reference for the caller; null when the handle is not
// live or its object is of another kind or layout.
ZmHandleObject* ZmHandleLookup(std::uint32_t handle, std::uint32_t kind, std::uint32_t layout);
// Takes a handle out of the table and drops the table's reference; TRUE when it was live
// (a stock handle stays: TRUE, nothing done).
BOOL ZmHandleRemove(std::uint32_t handle);
void ZmHandleAddRef(ZmHandleObject* object);
void ZmHandleRelease(ZmHandleObject* object);
// Live objects that are not stock.
std::size_t ZmHandleLiveCount(void);

// The stock objects of one layout, one set per process: the first caller's make fills
// handles[0 .. count) (inserting them as stock) and returns TRUE; every caller then gets the
// same handles. FALSE when make failed (the next caller tries again) or count differs from the
// set already made for this layout.
BOOL ZmHandleStockSet(std::uint32_t layout, std::uint32_t* handles, std::uint32_t count,
                      BOOL (*make)(std::uint32_t* handles, std::uint32_t count, void* context),
                      void* context);

}  // extern "C"
