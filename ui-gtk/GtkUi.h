// The GTK 4 user-interface provider: the library's open-file dialog, message boxes and modal
// dialogs as native GTK windows, and its debugger output to a host's log or standard error.
// A desktop host installs it with ZmSetUiProvider(ZmGtkUiProvider(...)) after gtk_init, and
// tells it which GtkWindow each of its ZM_HWND windows is, so that dialogs are transient for
// their owner.
#pragma once

#include <gtk/gtk.h>

#include "runtime/HostServices.h"

// The library keeps its other symbols to itself.
#define ZM_GTK_API __attribute__((visibility("default")))

extern "C" {

struct ZmGtkUiOptions {
    // Debugger output, from whichever thread wrote it (null: standard error). The text carries
    // its own line ends.
    void (*debugOutput)(const char* text, void* context);
    void* context;
    // Each modal window the provider opens (a dialog, a message box, the file chooser), on
    // GTK's thread as it is shown (null: not told).
    void (*windowShown)(GtkWindow* window, void* context);
};

// A new provider (one reference, the caller's), or null when out of memory. It must be made on
// the thread that runs GTK's main context; calls from other threads are carried out there and
// wait for their answer.
ZM_GTK_API IZmUiProvider* ZmGtkUiProvider(const ZmGtkUiOptions* options);

// The GTK window behind a window handle (null removes the pairing). The provider holds no
// reference: a host removes the pairing before it destroys the GtkWindow.
ZM_GTK_API void ZmGtkSetWindow(ZM_HWND window, GtkWindow* gtkWindow);
// The GTK window paired with the handle, or null.
ZM_GTK_API GtkWindow* ZmGtkWindowFor(ZM_HWND window);

}  // extern "C"

// The widget name of a dialog control made from a template ("zm-control-204"), by which tests
// and accessibility tools find it.
#define ZM_GTK_CONTROL_NAME_FORMAT "zm-control-%d"
