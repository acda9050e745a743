// zmhost, the reference host: dispatches its subcommands from one table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "platform/ui/TerminalUi.h"
#include "platform/ui/Window.h"

namespace zmhost {
namespace {

const Command kCommands[] = {
    {"register", "register the modules and type libraries in the class registry",
     "usage: zmhost register [--lib-dir DIR] [--media FILE] [--reader FILE] [--shared-tlb FILE]\n"
     "                       [--registry FILE]\n"
     "\n"
     "Registers the media module, the media reader module (when present) and the shared type\n"
     "library. By default they are found in the zmhost binary's ../lib folder; the registry is\n"
     "$ZORVAN_REGISTRY, else $XDG_DATA_HOME/zorvan/registry.reg.\n",
     &RunRegister},
    {"unregister", "remove what register wrote from the class registry",
     "usage: zmhost unregister [--lib-dir DIR] [--media FILE] [--reader FILE] [--shared-tlb FILE]\n"
     "                         [--registry FILE]\n"
     "\n"
     "Removes the registration of the same modules and type libraries as register. The CLSID\n"
     "key itself and other classes' entries stay.\n",
     &RunUnregister},
    {"call", "create an object by ProgID and make late-bound calls on it", kCallUsage, &RunCall},
    {"info", "what items files become: kind, name, duration, streams, formats", kInfoUsage, &RunInfo},
    {"icon", "write an item's icon as a PNG file", kIconUsage, &RunIcon},
    {"project", "create, extend, list, save and load project files", kProjectUsage, &RunProject},
    {"render", "render a project to MP4, Y4M, WAV or PNG frames", kRenderUsage, &RunRender},
    {"props", "an item's properties dialog on the terminal", kPropsUsage, &RunProps},
    {"demo", "make sample media and a project, render it and show what came out", kDemoUsage, &RunDemo},
};

void PrintOverview(std::FILE* out) {
    std::fputs("usage: zmhost COMMAND [ARGS...]   (zmhost COMMAND --help for details)\n\ncommands:\n",
               out);
    for (const Command& c : kCommands) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
}

}  // namespace

platform::TerminalUiProvider& HostTerminalUi() {
    // Prompts and dialogs on standard output, answers from standard input. Debugger output
    // is for a developer: on standard error only when ZMHOST_DEBUG_OUTPUT is set.
    static platform::TerminalUiProvider ui(stdin, stdout,
                                           std::getenv("ZMHOST_DEBUG_OUTPUT") ? stderr : nullptr);
    return ui;
}

}  // namespace zmhost

int main(int argc, char** argv) {
    using namespace zmhost;
    if (argc < 2) {
        PrintOverview(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOverview(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        const Args args(argv + 2, argv + argc);
        if (WantsHelp(args)) {
            std::fputs(c.usage, stdout);
            return 0;
        }
        // Every command runs with a main window, so titles have a screen to draw on (and video
        // files without a frame their substitute picture), and with the terminal as the place
        // where dialogs and message boxes appear.
        const platform::HWND window = platform::CreateWindow();
        platform::SetMainWindow(window);
        SetHostMainWindow(window);
        platform::ScopedUiProvider ui(HostTerminalUi());
        const int rc = c.run(args);
        platform::DestroyWindow(window);
        return rc;
    }
    std::fprintf(stderr, "zmhost: unknown command '%s'\n\n", argv[1]);
    PrintOverview(stderr);
    return 2;
}
