// Lookup in module resource tables.
#include "runtime/Resources.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <new>

namespace com {

ResourceBytes FindResourceIn(const ResourceTable& table, std::string_view type, int id) noexcept {
    if (!table.entries) return {};
    // The scan runs in table order, so of two entries with the same type and id the first wins.
    // The type must match exactly, case included, and an entry with a null type is skipped before
    // the comparison could read it.
    for (std::size_t i = 0; i < table.count; ++i) {
        const ResourceEntry& e = table.entries[i];
        if (e.id == id && e.type && type == e.type) return {e.data, e.size};
    }
    return {};
}

const ResourceTable* ModuleResourceTable(void* module) noexcept {
    if (!module) return nullptr;
    return static_cast<const ResourceTable*>(::dlsym(module, "ZmResourceTable"));
}

HRESULT ModuleFilePath(const void* address, std::string* out) noexcept {
    if (!out) return E_POINTER;
    Dl_info info{};
    // dladdr returns zero when no loaded module contains the address.
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return E_UNEXPECTED;
    try {
        char resolved[PATH_MAX];
        *out = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace com
