// Window handles: 32-bit values from one table per process, shared by the host and every
// module. There are no pixels behind a window here; a window is something a title can be made
// compatible with, that dialogs and message boxes can be owned by, and that a host can name as
// its main window.
#pragma once

#include <cstdint>

namespace platform {

using HWND = std::uint32_t;  // 0 is no window

// A new window handle, or 0 when the table is full.
HWND CreateWindow();
// False for a handle that is not a live window. A destroyed main window stops being the main
// window.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// The application's main window: 0 (none) until the host sets one. Setting a handle that is not
// a live window clears it.
void SetMainWindow(HWND window);
HWND GetMainWindow();

}  // namespace platform
