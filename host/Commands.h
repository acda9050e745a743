// zmhost's subcommands: each is one function taking its own arguments (after the subcommand
// name) and returning the process exit code, plus one row in the table of main.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zmhost {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;  // one line for the overview
    const char* usage;    // full --help text
    int (*run)(const Args& args);
};

int RunRegister(const Args& args);
int RunUnregister(const Args& args);
int RunCall(const Args& args);

extern const char kCallUsage[];

// True when args asks for help (--help or -h anywhere).
bool WantsHelp(const Args& args);

// The folder of the modules: the zmhost binary's ../lib.
std::string DefaultLibDir();

}  // namespace zmhost
