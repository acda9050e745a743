// The one set of user-interface state per process (private to the window and UI code). Every
// copy of the platform layer in the process reaches the same instance through a process slot,
// so its layout must stay plain: a host and the modules it loads are built from one tree.
#pragma once

#include <mutex>
#include <vector>

#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"

namespace platform::detail {

struct UiState {
    std::mutex lock;
    std::vector<HWND> windows;  // live handles
    HWND nextWindow = 0x00010000;
    HWND mainWindow = 0;
    UiProvider* provider = nullptr;  // null: each copy's own headless provider
};

UiState& SharedUiState();

}  // namespace platform::detail
