// Python values to dispatch arguments and out-values back to Python, guided by the parameter's
// declared type.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "python/src/TypeCatalogue.h"
#include "runtime/Com.h"

namespace zpy {

// What stays alive for the length of one call: the views of buffers passed as addresses.
class CallKeep {
public:
    CallKeep() = default;
    CallKeep(const CallKeep&) = delete;
    CallKeep& operator=(const CallKeep&) = delete;
    ~CallKeep();
    // The address of an object's contiguous bytes, with their length.
    void* Address(pybind11::handle object, Py_ssize_t* length);

private:
    std::vector<std::unique_ptr<Py_buffer>> views_;
};

// The variant for value as an argument of the declared type: int -> VT_I4 (VT_I8 beyond 32
// bits, so the callee reports the overflow), float -> VT_R8, str -> VT_BSTR, uuid.UUID ->
// its registry text, zorvan.Object -> VT_UNKNOWN / VT_DISPATCH, None -> a null pointer or
// nothing. A void* or LONG_PTR takes the address of an object with the buffer protocol (or None
// or 0 for null), never a number. *bytes is set to the buffer's length when one is passed (else
// -1). Throws TypeError for a value no parameter takes.
VARIANT ToVariant(pybind11::handle value, const ParamDesc& param, CallKeep& keep,
                  Py_ssize_t* bytes);

// The Python value of an out-variant (the variant keeps its own reference; an object gets
// the wrapper's). GUIDs come as uuid.UUID, strings as str (None for a null string), pointers
// as int.
pybind11::object FromVariant(const VARIANT& value, const ParamDesc* param);

pybind11::object MakeUuid(const GUID& guid);
bool GuidFromPython(pybind11::handle value, GUID* out);

}  // namespace zpy
