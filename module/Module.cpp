// The module's four exported entry points.
#include <array>
#include <mutex>
#include <string>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/Registrar.h"
#include "runtime/Resources.h"
#include "runtime/Result.h"
#include "runtime/TypeLib.h"

namespace {

// Class factories are created on first request and kept until the module unloads.
struct FactoryCache {
    std::mutex lock;
    std::array<IClassFactory*, zm::kCatalogueSize> factories{};
    ~FactoryCache() {
        for (auto*& f : factories)
            if (f) f->Release();
    }
};
FactoryCache g_factories;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const auto catalogue = zm::Catalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        if (!(*catalogue[i].clsid == rclsid)) continue;
        if (!catalogue[i].create) return CLASS_E_CLASSNOTAVAILABLE;
        std::lock_guard guard(g_factories.lock);
        IClassFactory*& f = g_factories.factories[i];
        if (!f) {
            f = new (std::nothrow) com::ClassFactory(catalogue[i].create);
            if (!f) return E_OUTOFMEMORY;
            f->AddRef();
        }
        return f->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

COM_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

// The locale the type library was made for.
constexpr LCID kTypeLibLocale = 0x409;

// Runs every catalogue entry's script, in catalogue order; the first failure stops the walk.
HRESULT RunScripts(bool registering) noexcept {
    try {
        std::string path;
        // %MODULE% is the module's own full path.
        RETURN_IF_FAILED(com::ModuleFilePath(reinterpret_cast<const void*>(&DllCanUnloadNow), &path));
        const com::Replacements replacements{{"MODULE", path}};
        for (const zm::CatalogueEntry& e : zm::Catalogue()) {
            const std::string_view script = com::FindTextResource(nullptr, com::kResRegistry, e.scriptId);
            if (script.data() == nullptr) return E_UNEXPECTED;
            RETURN_IF_FAILED(com::RunRegistrationScript(script, replacements, registering));
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Type library registration from the module's TYPELIB resource 1, under the module's path.
HRESULT RegisterOwnTypeLib(bool registering) noexcept {
    return com::RegisterModuleTypeLib(com::FindResource(nullptr, com::kResTypeLib, 1),
                                      reinterpret_cast<const void*>(&DllCanUnloadNow),
                                      LIBID_ZORVANMEDIALib, kTypeLibLocale, registering);
}

}  // namespace

COM_EXPORT HRESULT DllRegisterServer() {
    RETURN_IF_FAILED(RunScripts(true));
    return RegisterOwnTypeLib(true);
}

COM_EXPORT HRESULT DllUnregisterServer() {
    RETURN_IF_FAILED(RunScripts(false));
    return RegisterOwnTypeLib(false);
}
