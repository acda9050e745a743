// Lookup in module resource tables.
#include "runtime/Resources.h"

#include <dlfcn.h>

namespace com {

ResourceBytes FindResourceIn(const ResourceTable& table, std::string_view type, int id) noexcept {
    if (!table.entries) return {};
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

}  // namespace com
