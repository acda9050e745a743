// The module's four exported entry points.
#include <array>
#include <mutex>

#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

namespace {

// Class factories are created on first request and kept until the module unloads.
struct FactoryCache {
    std::mutex lock;
    std::array<IClassFactory*, 14> factories{};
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
