// The process's window table.
#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/UiState.h"
#include "runtime/ProcessSlots.h"

namespace platform {

namespace detail {

UiState& SharedUiState() {
    // Made once per process; never freed, as a module may still reach it while the process ends.
    static UiState* const state = [] {
        auto* mine = new UiState;
        void* shared = ZmProcessSlotInit(ZM_SLOT_UI_SERVICES, mine);
        if (shared != mine) delete mine;
        return static_cast<UiState*>(shared);
    }();
    return *state;
}

}  // namespace detail

namespace {
// Far more windows than any host makes; the table stops growing here.
constexpr std::size_t kMaxWindows = 1 << 16;
}  // namespace

HWND CreateWindow() {
    auto& s = detail::SharedUiState();
    std::lock_guard guard(s.lock);
    if (s.windows.size() >= kMaxWindows) return 0;
    // Handles are not reused soon: a stale handle stays invalid for a long time.
    HWND h = s.nextWindow;
    while (h == 0 || std::find(s.windows.begin(), s.windows.end(), h) != s.windows.end()) ++h;
    s.nextWindow = h + 1;
    s.windows.push_back(h);
    return h;
}

bool DestroyWindow(HWND window) {
    auto& s = detail::SharedUiState();
    std::lock_guard guard(s.lock);
    const auto it = std::find(s.windows.begin(), s.windows.end(), window);
    if (window == 0 || it == s.windows.end()) return false;
    s.windows.erase(it);
    if (s.mainWindow == window) s.mainWindow = 0;
    return true;
}

bool IsWindow(HWND window) {
    if (window == 0) return false;
    auto& s = detail::SharedUiState();
    std::lock_guard guard(s.lock);
    return std::find(s.windows.begin(), s.windows.end(), window) != s.windows.end();
}

void SetMainWindow(HWND window) {
    auto& s = detail::SharedUiState();
    std::lock_guard guard(s.lock);
    const bool live = std::find(s.windows.begin(), s.windows.end(), window) != s.windows.end();
    s.mainWindow = window != 0 && live ? window : 0;
}

HWND GetMainWindow() {
    auto& s = detail::SharedUiState();
    std::lock_guard guard(s.lock);
    return s.mainWindow;
}

}  // namespace platform
