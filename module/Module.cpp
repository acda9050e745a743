// The module's four exported entry points.
#include <array>
#include <new>
#include <string_view>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanMediaCatalogue.h"
#include "module/Catalogue.h"
#include "runtime/ModuleServer.h"
#include "runtime/Resources.h"

namespace {

// Class factories are created on first request and kept until the module unloads, one for each
// catalogue entry.
std::array<com::CachedClassFactory, std::size(CATALOGUE_ZORVANMEDIALib<zm::CatalogueEntry>)>
    g_factories;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const auto catalogue = zm::Catalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        if (!(*catalogue[i].clsid == rclsid)) continue;
        return g_factories[i].Get(catalogue[i].create, riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

COM_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

// The locale the type library was made for.
constexpr LCID kTypeLibLocale = 0x409;

// Every catalogue entry's script, in catalogue order, then the type library from the module's
// TYPELIB resource 1; the first failure stops the walk.
HRESULT UpdateRegistration(bool registering) noexcept {
    try {
        std::vector<std::string_view> scripts;
        for (const zm::CatalogueEntry& e : zm::Catalogue()) {
            const std::string_view script =
                com::FindTextResource(nullptr, com::kResRegistry, e.scriptId);
            if (script.data() == nullptr) return E_UNEXPECTED;
            scripts.push_back(script);
        }
        return com::UpdateModuleRegistration(reinterpret_cast<const void*>(&DllCanUnloadNow),
                                             scripts,
                                             com::FindResource(nullptr, com::kResTypeLib, 1),
                                             LIBID_ZORVANMEDIALib, kTypeLibLocale, registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

COM_EXPORT HRESULT DllRegisterServer() { return UpdateRegistration(true); }

COM_EXPORT HRESULT DllUnregisterServer() { return UpdateRegistration(false); }
