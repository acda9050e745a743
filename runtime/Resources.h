// Module resources: each module carries one table of (type, id) -> bytes, generated at build
// time from its resource list, and exports it as ZmResourceTable.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/Com.h"

namespace com {

struct ResourceEntry {
    const char* type;  // "REGISTRY", "STRING", "BITMAP", "DIALOG", "VERSION", "TYPELIB", ...
    int id;
    const unsigned char* data;  // followed by one zero byte not counted in size
    std::size_t size;
};

struct ResourceTable {
    const ResourceEntry* entries;
    std::size_t count;
};

// Resource types as the lists name them.
inline constexpr std::string_view kResRegistry = "REGISTRY";
inline constexpr std::string_view kResString = "STRING";
inline constexpr std::string_view kResBitmap = "BITMAP";
inline constexpr std::string_view kResDialog = "DIALOG";
inline constexpr std::string_view kResVersion = "VERSION";
inline constexpr std::string_view kResTypeLib = "TYPELIB";

using ResourceBytes = std::span<const unsigned char>;

// The resource of a table, or an empty span (data() null) when it has none.
ResourceBytes FindResourceIn(const ResourceTable& table, std::string_view type, int id) noexcept;

// The table a loaded module exports (module is a dlopen handle), or null when it has none.
const ResourceTable* ModuleResourceTable(void* module) noexcept;

// The full path of the loaded module that holds address (a function or object of it).
HRESULT ModuleFilePath(const void* address, std::string* out) noexcept;

}  // namespace com

// The calling module's own table; weak, so a binary without resources links and finds none.
extern "C" __attribute__((weak, visibility("hidden"))) const com::ResourceTable ZmOwnResourceTable;

namespace com {

// The table of the module this code is built into, or null.
inline const ResourceTable* OwnResourceTable() noexcept { return &ZmOwnResourceTable; }

// module: a dlopen handle, or null for the calling module itself.
inline ResourceBytes FindResource(void* module, std::string_view type, int id) noexcept {
    const ResourceTable* table = module ? ModuleResourceTable(module) : OwnResourceTable();
    return table ? FindResourceIn(*table, type, id) : ResourceBytes{};
}

// A text resource (STRING, REGISTRY, VERSION) as a view of its bytes.
inline std::string_view FindTextResource(void* module, std::string_view type, int id) noexcept {
    const ResourceBytes b = FindResource(module, type, id);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace com
