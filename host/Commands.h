// The subcommands of zmhost: each takes the arguments after its name and returns the exit code.
#pragma once

namespace zmhost {

int RunCall(int argc, char** argv);

}  // namespace zmhost
