// Modal windows of the GTK provider: the nested main loop and the windows they belong to.
#include <algorithm>
#include <vector>

#include "ui-gtk/GtkUiParts.h"

namespace zmgtk {

namespace {
std::vector<GtkWindow*>& Stack() {
    static std::vector<GtkWindow*> stack;
    return stack;
}
void (*g_shownHook)(GtkWindow*, void*) = nullptr;
void* g_shownContext = nullptr;
}  // namespace

void SetShownHook(void (*hook)(GtkWindow*, void*), void* context) {
    g_shownHook = hook;
    g_shownContext = context;
}

void RunUntil(const bool* done) {
    while (!*done) g_main_context_iteration(nullptr, TRUE);
}

GtkWindow* ParentFor(ZM_HWND owner) {
    if (!Stack().empty()) return Stack().back();
    if (GtkWindow* w = ZmGtkWindowFor(owner)) return w;
    return ZmGtkWindowFor(ZmGetMainWindow());
}

void PushModal(GtkWindow* window) {
    Stack().push_back(window);
    if (g_shownHook) g_shownHook(window, g_shownContext);
}

void PopModal(GtkWindow* window) {
    auto& s = Stack();
    s.erase(std::remove(s.begin(), s.end(), window), s.end());
}

}  // namespace zmgtk
