// zmhost, the reference host: dispatches its subcommands from one table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "platform/ui/TerminalUi.h"
#include "runtime/HostServices.h"

namespace zmhost {
namespace {

const Command* const kCommands[] = {
    &kRegisterCommand, &kUnregisterCommand, &kCallCommand, &kInfoCommand,  &kIconCommand,
    &kProjectCommand,  &kRenderCommand,     &kJoinCommand, &kPropsCommand, &kDemoCommand,
};

// True when args asks for help (--help or -h anywhere).
bool WantsHelp(const Args& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

void PrintOverview(std::FILE* out) {
    std::fputs(
        "usage: zmhost COMMAND [ARGS...]   (zmhost COMMAND --help for details)\n\ncommands:\n",
        out);
    for (const Command* c : kCommands) std::fprintf(out, "  %-12s %s\n", c->name, c->summary);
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
    for (const Command* command : kCommands) {
        const Command& c = *command;
        if (name != c.name) continue;
        const Args args(argv + 2, argv + argc);
        if (WantsHelp(args)) {
            std::fputs(c.usage, stdout);
            return 0;
        }
        // Every command runs with a main window, so titles have a screen to draw on (and video
        // files without a frame their substitute picture), and with the terminal as the place
        // where dialogs and message boxes appear.
        const ZM_HWND window = ZmCreateWindow();
        ZmSetMainWindow(window);
        SetHostMainWindow(window);
        int rc;
        {
            platform::ScopedUiProvider ui(HostTerminalUi());
            rc = c.run(args);
        }
        ZmDestroyWindow(window);
        return rc;
    }
    std::fprintf(stderr, "zmhost: unknown command '%s'\n\n", argv[1]);
    PrintOverview(stderr);
    return 2;
}
