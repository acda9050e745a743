// Apartment initialisation, GUID text and in-process activation: a CLSID is looked up in the
// registry, its InprocServer32 module is loaded once and asked for the class factory.
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Com.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"

namespace {
// Counts the calling thread's unbalanced CoInitialize calls; each thread starts at 0 and does not
// see the others' counts.
thread_local int t_initCount = 0;
}

// The old count is what gets compared, so three calls on a fresh thread return S_OK, S_FALSE,
// S_FALSE. All three are successes and all raise the count.
extern "C" HRESULT CoInitialize(void*) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

extern "C" void CoUninitialize() {
    // Surplus calls are ignored: a count of -1 would make the thread's next CoInitialize return
    // S_FALSE instead of S_OK.
    if (t_initCount > 0) --t_initCount;
}

extern "C" int StringFromGUID2(REFGUID g, LPOLESTR buffer, int cchMax) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    // The braced text is 38 characters and its terminator makes 39. A smaller buffer is left
    // untouched and 0 is returned.
    if (!buffer || cchMax < 39) return 0;
    // The text is plain ASCII, so widening each char gives valid UTF-16; the last pass (i = 38)
    // copies the terminator.
    for (int i = 0; i < 39; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
    return 39;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    const std::string s = com::Utf16ToUtf8(text);
    unsigned d1, d2, d3, b[8];
    char tail = 0;
    // Field widths in sscanf are maximums, so the length is tested as well. Exactly 11 conversions
    // must succeed; a twelfth, into tail, would mean text after the brace.
    if (s.size() != 38 ||
        std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail) != 11)
        return MakeHr(0x800401F3);  // CO_E_CLASSSTRING
    // Written only once the parse has succeeded, so a rejected string leaves the caller's CLSID as
    // it was.
    clsid->Data1 = d1;
    clsid->Data2 = static_cast<std::uint16_t>(d2);
    clsid->Data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = static_cast<std::uint8_t>(b[i]);
    return S_OK;
}

namespace {

namespace reg = com::registry;

constexpr HRESULT CO_E_CLASSSTRING = MakeHr(0x800401F3);

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Both function pointers point into the module's code and are valid only until handle is closed.
struct LoadedModule {
    std::string path;
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow;  // null: the module stays loaded
};

// Modules loaded for activation, each held by one dlopen reference. The lock is recursive: a
// module may activate other classes from inside its DllGetClassObject.
std::recursive_mutex g_modulesLock;
std::vector<LoadedModule> g_modules;

// Finds or loads the module at path and gives its class-object entry point. It reads and changes
// g_modules, so the caller must hold g_modulesLock.
HRESULT LoadModule(const std::string& path, GetClassObjectFn* out) {
    for (const LoadedModule& m : g_modules)
        if (m.path == path) {
            *out = m.getClassObject;
            return S_OK;
        }
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call. RTLD_LOCAL keeps
    // apart modules that all export the same entry point names.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    // The same file under another name is the same module: keep one reference.
    for (const LoadedModule& m : g_modules)
        if (m.handle == handle) {
            ::dlclose(handle);
            *out = m.getClassObject;
            return S_OK;
        }
    auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!get) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<CanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    g_modules.push_back({path, handle, get, canUnload});
    *out = get;
    return S_OK;
}

}  // namespace

extern "C" HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Tested as a bit, so CLSCTX_ALL (0x17) passes too.
    if (!(ctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    try {
        std::string path;
        const HRESULT hr =
            reg::GetValue("CLSID\\" + reg::GuidText(clsid) + "\\InprocServer32", "", &path);
        // A missing key and an empty path both mean that the class is not registered; other
        // registry failures are passed on as they are.
        if (hr == REGDB_E_KEYMISSING) return REGDB_E_CLASSNOTREG;
        if (FAILED(hr)) return hr;
        if (path.empty()) return REGDB_E_CLASSNOTREG;
        // Held until the module's entry point returns, so CoFreeUnusedLibraries on another thread
        // cannot unload the module in the middle of the call.
        std::lock_guard guard(g_modulesLock);
        GetClassObjectFn get = nullptr;
        const HRESULT loaded = LoadModule(path, &get);
        if (FAILED(loaded)) return loaded;
        return get(clsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid,
                                    void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT hr = CoGetClassObject(clsid, ctx, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    const HRESULT created = factory->CreateInstance(outer, riid, ppv);
    // The factory is needed for this one creation only and is released whether or not it
    // succeeded.
    factory->Release();
    return created;
}

extern "C" void CoFreeUnusedLibraries() {
    std::lock_guard guard(g_modulesLock);
    // The index moves on only past a module that stays. With A, B, C loaded and A erased at 0, B
    // slides into slot 0 and is examined next.
    for (std::size_t i = 0; i < g_modules.size();) {
        const LoadedModule& m = g_modules[i];
        // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE, a success code,
        // is how a module says it is still in use.
        if (m.canUnloadNow && m.canUnloadNow() == S_OK) {
            ::dlclose(m.handle);
            g_modules.erase(g_modules.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

extern "C" HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    try {
        const std::string name = com::Utf16ToUtf8(progId);
        // A backslash would make the name reach into a subkey instead of naming one top-level key.
        if (!reg::IsValidKeyPath(name) || name.find('\\') != std::string::npos)
            return CO_E_CLASSSTRING;
        std::string text;
        const HRESULT hr = reg::GetValue(name + "\\CLSID", "", &text);
        if (hr == REGDB_E_KEYMISSING) return CO_E_CLASSSTRING;
        if (FAILED(hr)) return hr;
        if (!reg::ParseGuidText(text, clsid)) return CO_E_CLASSSTRING;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
