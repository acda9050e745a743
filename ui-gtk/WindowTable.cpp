// The pairing of the library's window handles with the host's GTK windows.
#include <mutex>
#include <unordered_map>

#include "ui-gtk/GtkUi.h"

namespace {

std::mutex g_lock;
// Built on first use, so calls made during static initialisation find it ready; callers hold
// g_lock.
std::unordered_map<ZM_HWND, GtkWindow*>& Table() {
    static std::unordered_map<ZM_HWND, GtkWindow*> table;
    return table;
}

}  // namespace

// A null gtkWindow removes the pairing and a repeated handle replaces it; no GTK reference is
// taken.
extern "C" void ZmGtkSetWindow(ZM_HWND window, GtkWindow* gtkWindow) {
    if (window == 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (gtkWindow)
        Table()[window] = gtkWindow;
    else
        Table().erase(window);
}

// Null when the handle has no pairing.
extern "C" GtkWindow* ZmGtkWindowFor(ZM_HWND window) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Table().find(window);
    return it == Table().end() ? nullptr : it->second;
}
