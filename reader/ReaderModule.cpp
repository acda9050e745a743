// The reader module's exported entry points: its class catalogue, MediaReader alone.
#include <array>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "ZorvanReaderCatalogue.h"
#include "runtime/ModuleServer.h"
#include "runtime/Resources.h"

namespace {

// One class of the module, as its interface description lists it.
struct ReaderClass {
    const CLSID* clsid;
    int scriptId;  // resource number of the registration script
    com::CreatorFn create;
    const char* className;
};

constexpr auto& kClasses = CATALOGUE_ZorvanReaderLib<ReaderClass>;

// Class factories are made on first request and kept until the module unloads.
std::array<com::CachedClassFactory, std::size(kClasses)> g_factories;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < std::size(kClasses); ++i)
        if (*kClasses[i].clsid == rclsid) return g_factories[i].Get(kClasses[i].create, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

COM_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

constexpr LCID kReaderLocale = 0x409;

// Each class's script, then the type library from the module's TYPELIB resource 1.
HRESULT UpdateRegistration(bool registering) noexcept {
    try {
        std::vector<std::string_view> scripts;
        for (const ReaderClass& c : kClasses) {
            const std::string_view script =
                com::FindTextResource(nullptr, com::kResRegistry, c.scriptId);
            if (script.data() == nullptr) return E_UNEXPECTED;
            scripts.push_back(script);
        }
        return com::UpdateModuleRegistration(reinterpret_cast<const void*>(&DllCanUnloadNow),
                                             scripts,
                                             com::FindResource(nullptr, com::kResTypeLib, 1),
                                             LIBID_ZorvanReaderLib, kReaderLocale, registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

COM_EXPORT HRESULT DllRegisterServer() { return UpdateRegistration(true); }

COM_EXPORT HRESULT DllUnregisterServer() { return UpdateRegistration(false); }
