// Window handles, as the platform code names them: the process's window table lives in the
// runtime (runtime/HostServices.h), so the host and every module see the same windows and the
// same main window whatever copy of this code each carries.
#pragma once

#include <cstdint>

#include "runtime/HostServices.h"

namespace platform {

using HWND = ZM_HWND;  // 0 is no window

// A new window handle, or 0 when the table is full.
inline HWND CreateWindow() { return ZmCreateWindow(); }
// False for a handle that is not a live window. A destroyed main window stops being the main
// window.
inline bool DestroyWindow(HWND window) { return ZmDestroyWindow(window) != 0; }
inline bool IsWindow(HWND window) { return ZmIsWindow(window) != 0; }

// The application's main window: 0 (none) until the host sets one. Setting a handle that is not
// a live window clears it.
inline void SetMainWindow(HWND window) { ZmSetMainWindow(window); }
inline HWND GetMainWindow() { return ZmGetMainWindow(); }

}  // namespace platform
