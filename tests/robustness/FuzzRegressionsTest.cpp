// Every input a fuzz target once failed on (tests/data/fuzz-regressions/<target>/) is
// replayed through that target's entry point in a process of its own: it exits normally, and
// in the sanitizer build with no error or leak reported, and none of them hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A hang guard: the stored inputs each replay in well under a second.
constexpr auto kDeadline = std::chrono::seconds(60);

// The exit status of the program run on one file, 128 + the signal that ended it, or -1 when
// it was still running at the deadline.
int RunOn(const std::string& program, const std::string& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - start > kDeadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(FuzzRegressions, EveryStoredInputReplaysCleanly) {
    const fs::path root = fs::path(ZM_SOURCE_DIR) / "tests" / "data" / "fuzz-regressions";
    ASSERT_TRUE(fs::is_directory(root));
    std::vector<fs::path> targets;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) targets.push_back(entry.path());
    std::sort(targets.begin(), targets.end());
    int replayed = 0;
    for (const fs::path& dir : targets) {
        const std::string target = dir.filename().string();
        const std::string program =
            std::string(ZM_BUILD_DIR) + "/bin/replay_" + target.substr(target.find('_') + 1);
        ASSERT_TRUE(fs::exists(program)) << program;
        std::vector<fs::path> inputs;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            SCOPED_TRACE(target + "/" + input.filename().string());
            EXPECT_EQ(0, RunOn(program, input.string()));
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
    std::printf("fuzz regressions: %d inputs of %zu targets replayed\n", replayed, targets.size());
}
