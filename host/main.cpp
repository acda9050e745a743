// zmhost, the reference host: dispatches its subcommands from one table.
#include <cstdio>
#include <cstring>

#include "host/Commands.h"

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
};

void PrintOverview(std::FILE* out) {
    std::fputs("usage: zmhost COMMAND [ARGS...]   (zmhost COMMAND --help for details)\n\ncommands:\n",
               out);
    for (const Command& c : kCommands) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
}

}  // namespace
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
        return c.run(args);
    }
    std::fprintf(stderr, "zmhost: unknown command '%s'\n\n", argv[1]);
    PrintOverview(stderr);
    return 2;
}
