// A module with its own copy of the platform layer, as every module loaded into a host has:
// the suites load it to show that windows, the user-interface provider and drawing handles are
// the same in every copy. Its entry points are declared in tests/support/PlatformCopy.h.
#include "platform/draw/Gdi.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "runtime/Object.h"

#define COPY_EXPORT extern "C" __attribute__((visibility("default")))

using namespace platform;

COPY_EXPORT std::uint32_t CopyCreateWindow() { return CreateWindow(); }
COPY_EXPORT int CopyDestroyWindow(std::uint32_t window) { return DestroyWindow(window); }
COPY_EXPORT int CopyIsWindow(std::uint32_t window) { return IsWindow(window); }
COPY_EXPORT void CopySetMainWindow(std::uint32_t window) { SetMainWindow(window); }
COPY_EXPORT std::uint32_t CopyGetMainWindow() { return GetMainWindow(); }

COPY_EXPORT int CopyMessageBox(const char* text, std::uint32_t type) {
    return AfxMessageBox(text, type);
}
COPY_EXPORT void CopyDebugOutput(const char* text) { OutputDebugStringA(text); }

COPY_EXPORT std::uint32_t CopyCreateSolidBrush(COLORREF colour) {
    return CreateSolidBrush(colour).value;
}
COPY_EXPORT std::uint32_t CopyCreateBitmap(int width, int height) {
    return CreateCompatibleBitmap(HDC(), width, height).value;
}
COPY_EXPORT int CopyDeleteObject(std::uint32_t object) { return DeleteObject(HGDIOBJ{object}); }
COPY_EXPORT std::uint32_t CopyStockObject(int which) { return GetStockObject(which).value; }
COPY_EXPORT std::size_t CopyLiveObjectCount() { return GdiLiveObjectCount(); }
// What keeps this module loaded (its DllCanUnloadNow would answer from it).
COPY_EXPORT long CopyModuleLockCount() { return com::ModuleLockCount(); }

// Fills the bitmap with the brush, both given by handle, through a context of this copy.
COPY_EXPORT int CopyFill(std::uint32_t bitmap, std::uint32_t brush, int width, int height) {
    const HDC dc = CreateCompatibleDC(HDC());
    const HGDIOBJ old = SelectObject(dc, HGDIOBJ{bitmap});
    const RECT all{0, 0, width, height};
    const int filled = old ? FillRect(dc, &all, HBRUSH(brush)) : 0;
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
    return filled;
}

// The colour of one pixel of a bitmap given by handle, read through a context of this copy.
COPY_EXPORT COLORREF CopyGetPixel(std::uint32_t bitmap, int x, int y) {
    const HDC dc = CreateCompatibleDC(HDC());
    const HGDIOBJ old = SelectObject(dc, HGDIOBJ{bitmap});
    const COLORREF colour = old ? GetPixel(dc, x, y) : CLR_INVALID;
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
    return colour;
}
