// The pieces of the GTK provider, each on GTK's own thread: the windows it shows and how they
// are run modally.
#pragma once

#include <string>

#include "ui-gtk/GtkUi.h"

namespace zmgtk {

// Runs GTK's main context until *done is set (a nested main loop: the windows of the rest of
// the program keep drawing, input goes to the modal window).
void RunUntil(const bool* done);

// The window a dialog with this owner is transient for: the window paired with the handle,
// else the innermost modal window the provider is showing, else the main window's.
GtkWindow* ParentFor(ZM_HWND owner);
// Who is told of each modal window shown (ZmGtkUiOptions::windowShown).
void SetShownHook(void (*hook)(GtkWindow*, void*), void* context);
// The provider's modal windows, innermost last; a window pushed is being shown.
void PushModal(GtkWindow* window);
void PopModal(GtkWindow* window);

// S_OK with *path, S_FALSE when cancelled.
HRESULT RunOpenFile(const ZmOpenFileRequest& request, std::string* path);
// The button that closed the box.
std::int32_t RunMessageBox(ZM_HWND owner, const char* text, const char* caption,
                           std::uint32_t type);
HRESULT RunTemplateDialog(IZmModalDialog* dialog);

}  // namespace zmgtk
