// zmhost's subcommands: each is one function taking its own arguments (after the subcommand
// name) and returning the process exit code, described by a Command that its own source file
// defines (name, summary and usage text beside the code) and main.cpp lists.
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
int RunInfo(const Args& args);
int RunIcon(const Args& args);
int RunProject(const Args& args);
int RunRender(const Args& args);
int RunJoin(const Args& args);
int RunProps(const Args& args);
int RunDemo(const Args& args);

extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kCallCommand;
extern const Command kInfoCommand;
extern const Command kIconCommand;
extern const Command kProjectCommand;
extern const Command kRenderCommand;
extern const Command kJoinCommand;
extern const Command kPropsCommand;
extern const Command kDemoCommand;

// The folder of the modules: the zmhost binary's ../lib.
std::string DefaultLibDir();

}  // namespace zmhost

namespace platform {
class TerminalUiProvider;
}

namespace zmhost {

// The user-interface provider zmhost installs for the whole process.
platform::TerminalUiProvider& HostTerminalUi();

}  // namespace zmhost
