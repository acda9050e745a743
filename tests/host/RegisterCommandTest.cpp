// zmhost register / unregister run as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/Registry.h"
#include "tests/support/TempRegistry.h"

namespace reg = com::registry;

namespace {

const std::string kZmhost = std::string(ZM_BUILD_DIR) + "/bin/zmhost";

// `args` reaches the shell as it is, so the caller must quote what needs it. Output is discarded
// and only the exit code counts.
int RunZmhost(const std::string& args) {
    const std::string command = kZmhost + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A status that is not a normal exit becomes -1, a code that no test here expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ZmhostRegister, RegistersAndUnregistersTheMediaModule) {
    zmtest::TempRegistry registry;
    ASSERT_EQ(RunZmhost("register"), 0);
    CLSID clsid{};
    // The lookup runs in the test's own process, while the registration was made by a child. It
    // succeeds only if both use the same registry and the child saved its changes.
    EXPECT_EQ(CLSIDFromProgID(u"Zorvansdk_media.StillImage.1", &clsid), S_OK);
    ASSERT_EQ(RunZmhost("unregister"), 0);
    // 0x800401F3 is CO_E_CLASSSTRING, the answer for an unknown ProgID.
    EXPECT_EQ(CLSIDFromProgID(u"Zorvansdk_media.StillImage.1", &clsid), MakeHr(0x800401F3));
    // Unregistering takes out the module's entries but leaves the shared CLSID root key.
    EXPECT_TRUE(reg::KeyExists("CLSID"));
}

TEST(ZmhostRegister, RegistryOptionNamesTheFile) {
    zmtest::TempRegistry registry;
    const std::string other = (registry.Dir() / "other.reg").string();
    ASSERT_EQ(RunZmhost("register --registry " + other), 0);
    EXPECT_TRUE(std::filesystem::exists(other));
    // The default file must not appear, which shows that the option replaces it and does not just
    // add a second target.
    EXPECT_FALSE(std::filesystem::exists(registry.File()));
}

TEST(ZmhostRegister, BadUseFailsWithoutTouchingTheRegistry) {
    zmtest::TempRegistry registry;
    struct Row {
        const char* name;
        std::string args;
        int code;
    };
    // Code 2 stands for a command line that cannot be understood, code 1 for a well-formed one
    // whose module cannot be used. /dev/null exists, so its row gets past a plain existence check.
    const Row rows[] = {
        {"unknown option", "register --bogus", 2},
        {"option without value", "register --media", 2},
        {"missing module", "register --media " + (registry.Dir() / "none.so").string(), 1},
        {"named reader missing", "register --reader " + (registry.Dir() / "none.so").string(), 1},
        {"not a module", "register --media /dev/null", 1},
        {"unknown command", "frobnicate", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunZmhost(row.args), row.code);
    }
    EXPECT_EQ(RunZmhost("register --help"), 0);
    EXPECT_EQ(RunZmhost("unregister -h"), 0);
    // One check covers every run above, help included, since a file made by an earlier run would
    // still be there.
    EXPECT_FALSE(std::filesystem::exists(registry.File()));
}

TEST(ZmhostRegister, CorruptRegistryIsReportedAndKept) {
    zmtest::TempRegistry registry;
    std::filesystem::create_directories(registry.File().parent_path());
    {
        // The block closes the stream, so the text is on disk before zmhost reads it.
        std::ofstream out(registry.File());
        out << "REGEDIT4\nnot a line\n";
    }
    EXPECT_EQ(RunZmhost("register"), 1);
    EXPECT_EQ(registry.Text(), "REGEDIT4\nnot a line\n");
}
