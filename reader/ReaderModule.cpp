// The reader module's exported entry points: one class, MediaReader.
#include <mutex>
#include <new>

#include "reader/MediaReader.h"

namespace {

// The class factory is made on first request and kept until the module unloads.
struct FactoryCache {
    std::mutex lock;
    IClassFactory* factory = nullptr;
    ~FactoryCache() {
        if (factory) factory->Release();
    }
};
FactoryCache g_factory;

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_MediaReader)) return CLASS_E_CLASSNOTAVAILABLE;
    std::lock_guard guard(g_factory.lock);
    if (!g_factory.factory) {
        g_factory.factory = new (std::nothrow) com::ClassFactory(&reader::CMediaReader::CreateInstance);
        if (!g_factory.factory) return E_OUTOFMEMORY;
        g_factory.factory->AddRef();
    }
    return g_factory.factory->QueryInterface(riid, ppv);
}

COM_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }
