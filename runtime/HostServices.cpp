// The process's window table and the installed user-interface provider.
#include "runtime/HostServices.h"

#include <mutex>
#include <unordered_set>

namespace {

// Far more windows than any host makes; the table stops growing here.
constexpr std::size_t kMaxWindows = 1 << 16;
// The first handle handed out: small integers are never windows.
constexpr ZM_HWND kFirstWindow = 0x00010000;

struct HostServices {
    std::mutex lock;
    std::unordered_set<ZM_HWND> windows;  // live handles
    ZM_HWND nextWindow = kFirstWindow;
    ZM_HWND mainWindow = 0;
    IZmUiProvider* provider = nullptr;  // holds a reference; null: none installed
};

HostServices& Services() {
    // Never destroyed: a module may still destroy its windows while the process ends.
    static HostServices* const services = new HostServices;
    return *services;
}

}  // namespace

extern "C" ZM_HWND ZmCreateWindow(void) {
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    if (s.windows.size() >= kMaxWindows) return 0;
    // Handles are not reused soon: a stale handle stays invalid for a long time.
    ZM_HWND h = s.nextWindow;
    while (h == 0 || s.windows.count(h) != 0) ++h;
    try {
        s.windows.insert(h);
    } catch (...) {
        return 0;
    }
    s.nextWindow = h + 1;
    return h;
}

extern "C" BOOL ZmDestroyWindow(ZM_HWND window) {
    if (window == 0) return 0;
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    if (s.windows.erase(window) == 0) return 0;
    if (s.mainWindow == window) s.mainWindow = 0;
    return 1;
}

extern "C" BOOL ZmIsWindow(ZM_HWND window) {
    if (window == 0) return 0;
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    return s.windows.count(window) != 0 ? 1 : 0;
}

extern "C" void ZmSetMainWindow(ZM_HWND window) {
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    s.mainWindow = window != 0 && s.windows.count(window) != 0 ? window : 0;
}

extern "C" ZM_HWND ZmGetMainWindow(void) {
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    return s.mainWindow;
}

// The reference taken on the new provider is the runtime's; the previous provider's goes to the
// caller, so no Release runs under the lock.
extern "C" IZmUiProvider* ZmSetUiProvider(IZmUiProvider* provider) {
    if (provider) provider->AddRef();
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    IZmUiProvider* previous = s.provider;
    s.provider = provider;
    return previous;
}

extern "C" IZmUiProvider* ZmGetUiProvider(void) {
    HostServices& s = Services();
    std::lock_guard guard(s.lock);
    if (s.provider) s.provider->AddRef();
    return s.provider;
}
