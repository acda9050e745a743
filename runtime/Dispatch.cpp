// Late-bound dispatch of dual interfaces: the type library is found by LIBID in the registry
// on first use and kept for the life of the process. A library that is not registered is
// looked for again on the next call, so dispatch starts working once it is registered.
#include "runtime/Dispatch.h"

#include <map>
#include <mutex>

#include "runtime/ComPtr.h"
#include "runtime/TypeLib.h"

namespace com {

namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const noexcept {
        return std::memcmp(&a, &b, sizeof a) < 0;
    }
};

std::mutex g_lock;
std::map<GUID, ComPtr<ITypeLib>, GuidLess>& Libraries() {
    static auto* libraries = new std::map<GUID, ComPtr<ITypeLib>, GuidLess>();  // never torn down:
    return *libraries;  // modules may still dispatch while the process exits
}

constexpr LCID kLibraryLocale = 0x409;

HRESULT TypeInfoOf(const GUID& libid, REFIID iid, ITypeInfo** info) noexcept {
    *info = nullptr;
    ComPtr<ITypeLib> lib;
    {
        std::lock_guard guard(g_lock);
        try {
            auto& cache = Libraries();
            auto it = cache.find(libid);
            if (it != cache.end()) {
                lib = it->second;
            } else {
                const HRESULT hr = LoadRegTypeLib(libid, 1, 0, kLibraryLocale, lib.put());
                if (hr != S_OK) return hr;
                cache.emplace(libid, lib);
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return lib->GetTypeInfoOfGuid(iid, info);
}

}  // namespace

void DispatchForgetLibraries() noexcept {
    std::lock_guard guard(g_lock);
    Libraries().clear();
}

HRESULT DispatchGetTypeInfo(const GUID& libid, REFIID iid, ITypeInfo** info) noexcept {
    if (!info) return E_POINTER;
    return TypeInfoOf(libid, iid, info);
}

HRESULT DispatchGetIDsOfNames(const GUID& libid, REFIID iid, LPOLESTR* names, unsigned int count,
                              DISPID* ids) noexcept {
    ComPtr<ITypeInfo> info;
    const HRESULT hr = TypeInfoOf(libid, iid, info.put());
    if (hr != S_OK) return hr;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispatchInvoke(const GUID& libid, REFIID iid, void* instance, DISPID member, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       unsigned int* argErr) noexcept {
    ComPtr<ITypeInfo> info;
    const HRESULT hr = TypeInfoOf(libid, iid, info.put());
    if (hr != S_OK) return hr;
    return info->Invoke(instance, member, flags, params, result, excep, argErr);
}

}  // namespace com
