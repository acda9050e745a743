// zmhost, the reference host: one table of subcommands, each with its own --help.
#include <cstdio>
#include <cstring>

#include "host/Commands.h"

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

constexpr Subcommand kSubcommands[] = {
    {"call", zmhost::RunCall, "create an object by ProgID and make late-bound calls on it"},
};

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: zmhost COMMAND [ARG...]   (zmhost COMMAND --help for more)\n\n");
    for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %-12s %s\n", s.name, s.summary);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return Usage(stdout);
    for (const Subcommand& s : kSubcommands)
        if (!std::strcmp(argv[1], s.name)) return s.run(argc - 2, argv + 2);
    std::fprintf(stderr, "zmhost: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
