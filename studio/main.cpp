// zmstudio: a storyboard editor for zmhost's projects, on GTK 4 and the media library.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>

#include "host/HostSupport.h"
#include "platform/ui/Window.h"
#include "studio/StudioWindow.h"
#include "ui-gtk/GtkUi.h"

namespace {

// Reads the command line, installs the GTK provider and runs one storyboard window until it
// reports itself closed. A LogTarget ties the provider's callbacks to that window: its pointer is
// set only while the window exists, and both callbacks check it. Teardown runs in the reverse
// order of setup: the window is unlinked and destroyed, the previous provider is put back, and the
// idle queue is drained while the LogTarget is still alive.
const char kUsage[] =
    "usage: zmstudio [PROJECT.zmp] [--layout FILE] [--bench-startup] [--bench-preview]\n"
    "\n"
    "Opens the project (a zmhost project file) in the storyboard editor. The storyboard shows\n"
    "the items in timeline order: drag a cell to move its item, double-click it (or Edit) for\n"
    "its properties, Delete to delete it; drop media files from the desktop to add them.\n"
    "The modules are found through the registry, as zmhost finds them (zmhost register).\n"
    "\n"
    "  --layout FILE     after each change of the storyboard, write where its cells and\n"
    "                    buttons are on the window (for tools that drive it)\n"
    "  --bench-startup   print the time from start to the first drawn storyboard and quit\n"
    "  --bench-preview   play the project once in the preview, print the frame figures, quit\n";

struct LogTarget {
    zmstudio::StudioWindow* window = nullptr;
};

// Debugger output from any thread reaches the log pane on GTK's thread.
void DebugToLog(const char* text, void* context) {
    auto* target = static_cast<LogTarget*>(context);
    struct Line {
        LogTarget* target;
        std::string text;
    };
    // On the heap because the caller returns, and its text may be gone, before the idle callback
    // runs; the callback deletes it.
    auto* line = new Line{target, text};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Line*>(data);
            std::string t = l->text;
            while (!t.empty() && t.back() == '\n') t.pop_back();
            if (l->target->window)
                l->target->window->Log("debug: " + t);
            else
                std::fprintf(stderr, "%s\n", t.c_str());
            delete l;
            return G_SOURCE_REMOVE;
        },
        line);
}

// A modal window of the provider: the storyboard's layout file gets its controls too.
void WindowShown(GtkWindow* window, void* context) {
    auto* target = static_cast<LogTarget*>(context);
    if (target->window) target->window->WatchModal(window);
}

}  // namespace

int main(int argc, char** argv) {
    zmstudio::StudioOptions options;
    // Taken before the arguments are read, so a start time measured from here includes GTK's own
    // start.
    options.startMicros = g_get_monotonic_time();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--layout" && i + 1 < argc) {
            options.layoutFile = argv[++i];
        } else if (a == "--bench-startup") {
            options.benchStartup = true;
        } else if (a == "--bench-preview") {
            // Any value other than the default -1.0 marks the option as given; no length is known
            // yet.
            options.benchPreview = 0.0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zmstudio: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (options.project.empty()) {
            options.project = a;
        } else {
            std::fprintf(stderr, "zmstudio: one project at a time ('%s')\n", a.c_str());
            return 2;
        }
    }
    // Comes after the argument loop, so --help and option errors work without a display.
    if (!gtk_init_check()) {
        std::fputs("zmstudio: cannot open a display (is DISPLAY set?)\n", stderr);
        return 1;
    }
    int rc = 0;
    {
        zmhost::ComScope com;
        // Declared outside the window's block because queued debug lines hold a pointer to it and
        // may run in the final drain.
        LogTarget log;
        ZmGtkUiOptions uiOptions{&DebugToLog, &log, &WindowShown};
        com::ComPtr<IZmUiProvider> ui =
            com::ComPtr<IZmUiProvider>::Adopt(ZmGtkUiProvider(&uiOptions));
        if (!ui) return 1;
        com::ComPtr<IZmUiProvider> previous =
            com::ComPtr<IZmUiProvider>::Adopt(ZmSetUiProvider(ui.get()));

        // The main window, as zmhost makes one: titles draw on its screen, dialogs are owned
        // by it.
        const platform::HWND window = platform::CreateWindow();
        platform::SetMainWindow(window);
        zmhost::SetHostMainWindow(window);
        {
            zmstudio::StudioWindow studio(options, ui.get(), window);
            log.window = &studio;
            ZmGtkSetWindow(window, studio.Window());
            while (!studio.Closed()) g_main_context_iteration(nullptr, TRUE);
            // Both links to the window are cut while it still exists; its destructor runs at the
            // end of this block.
            ZmGtkSetWindow(window, nullptr);
            log.window = nullptr;
            rc = studio.ExitCode();
        }
        platform::DestroyWindow(window);
        // The call returns the provider it replaces as a reference of our own; the temporary
        // releases it at once.
        com::ComPtr<IZmUiProvider>::Adopt(ZmSetUiProvider(previous.get()));
        // Debug lines still queued for the log go to standard error.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return rc;
}
