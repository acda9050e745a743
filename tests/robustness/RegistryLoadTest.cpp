// Sixteen processes register and unregister their classes against one registry file at once
// while a reader process parses the file over and over: the file always parses, no process
// loses an entry to another's write, and every process's last entries are there at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Registrar.h"
#include "runtime/Registry.h"
#include "tests/support/TempRegistry.h"

namespace reg = com::registry;

namespace {

constexpr int kWriters = 16;
constexpr int kSteps = 100;
// A hang guard only: the run takes seconds.
constexpr auto kDeadline = std::chrono::seconds(120);

std::string ClassGuid(int writer) {
    char text[64];
    std::snprintf(text, sizeof text, "{5EED%04X-0000-4000-8000-00000000%04X}", writer, writer);
    return text;
}

// The script of one writer: a class of its own under the shared CLSID key.
std::string Script(int writer) {
    return "HKCR\n{\n"
           "  NoRemove CLSID\n  {\n"
           "    ForceRemove " +
           ClassGuid(writer) +
           " = s 'Load Test Class %WRITER%'\n    {\n"
           "      InprocServer32 = s '/opt/zorvan/lib%WRITER%.so'\n      {\n"
           "        val ThreadingModel = s 'Both'\n      }\n"
           "      val Step = s '%STEP%'\n"
           "    }\n  }\n}\n";
}

// One writer's life; returns the process exit status and prints what went wrong.
int Writer(int writer) {
    const std::string script = Script(writer);
    const std::string clsidKey = "CLSID\\" + ClassGuid(writer);
    const std::string progressKey = "ZorvanLoadTest\\Writer" + std::to_string(writer);
    for (int step = 1; step <= kSteps; ++step) {
        const com::Replacements vars = {{"WRITER", std::to_string(writer)},
                                        {"STEP", std::to_string(step)}};
        std::string message;
        HRESULT hr = com::RunRegistrationScript(script, vars, true, &message);
        if (hr != S_OK) {
            std::fprintf(stderr, "writer %d step %d: register 0x%08x %s\n", writer, step,
                         unsigned(hr), message.c_str());
            return 2;
        }
        // Each step's progress mark, written after the unregistration, must survive every
        // other writer's edits.
        const std::string done = std::to_string(step - 1);
        reg::Tree tree;
        if (reg::Load(&tree, &message) != S_OK) {
            std::fprintf(stderr, "writer %d step %d: %s\n", writer, step, message.c_str());
            return 3;
        }
        std::string value, server, progress;
        if (tree.GetValue(clsidKey, "Step", &value) != S_OK || value != std::to_string(step) ||
            tree.GetValue(clsidKey + "\\InprocServer32", "", &server) != S_OK ||
            (step > 1 &&
             (tree.GetValue(progressKey, "Done", &progress) != S_OK || progress != done))) {
            std::fprintf(stderr, "writer %d step %d: registered entry lost\n", writer, step);
            return 4;
        }
        // The last step leaves the class registered.
        if (step == kSteps) break;
        hr = com::RunRegistrationScript(script, vars, false, &message);
        if (hr == S_OK) hr = reg::SetValue(progressKey, "Done", std::to_string(step));
        if (hr != S_OK) {
            std::fprintf(stderr, "writer %d step %d: unregister 0x%08x %s\n", writer, step,
                         unsigned(hr), message.c_str());
            return 5;
        }
        if (reg::Load(&tree, &message) != S_OK || tree.KeyExists(clsidKey) ||
            tree.GetValue(progressKey, "Done", &progress) != S_OK ||
            progress != std::to_string(step)) {
            std::fprintf(stderr, "writer %d step %d: unregistered class left or progress lost\n",
                         writer, step);
            return 6;
        }
    }
    return 0;
}

// Parses the file until the parent closes the pipe; exits 0 when every read parsed.
int Reader(int countFd) {
    long reads = 0, failures = 0;
    for (;;) {
        reg::Tree tree;
        std::string message;
        const HRESULT hr = reg::Load(&tree, &message);
        ++reads;
        if (hr != S_OK) {
            ++failures;
            std::fprintf(stderr, "reader: %s\n", message.c_str());
        }
        // The parent closes the other end of the pipe when the writers are done.
        char c;
        if (::read(countFd, &c, 1) == 0) break;
    }
    std::printf("reader: %ld reads, %ld failed\n", reads, failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 7;
}

pid_t Spawn(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

}  // namespace

TEST(RegistryUnderLoad, SixteenWritersAndAReaderNeverSeeATornOrLostEntry) {
    zmtest::TempRegistry registry;
    // Something of everyone's to keep: a foreign class under the shared key.
    ASSERT_EQ(S_OK, reg::SetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Kept"));

    // The reader reads until the pipe's write end closes; O_NONBLOCK keeps it from waiting.
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t reader = Spawn([&] {
        ::close(pipeFds[1]);
        const int flags = ::fcntl(pipeFds[0], F_GETFL);
        ::fcntl(pipeFds[0], F_SETFL, flags | O_NONBLOCK);
        return Reader(pipeFds[0]);
    });
    ::close(pipeFds[0]);

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) writers.push_back(Spawn([w] { return Writer(w); }));

    auto waitFor = [&](pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - start > kDeadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "process " << pid << " still running after the deadline";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(0, waitFor(writers[w])) << "writer " << w;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(pipeFds[1]);
    EXPECT_EQ(0, waitFor(reader)) << "the reader saw a file that does not parse";

    reg::Tree tree;
    ASSERT_EQ(S_OK, reg::Load(&tree));
    std::string value;
    EXPECT_EQ(S_OK, tree.GetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "", &value));
    EXPECT_EQ("Kept", value);
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE("writer " + std::to_string(w));
        EXPECT_EQ(S_OK, tree.GetValue("CLSID\\" + ClassGuid(w), "Step", &value));
        EXPECT_EQ(std::to_string(kSteps), value);
        EXPECT_EQ(S_OK,
                  tree.GetValue("ZorvanLoadTest\\Writer" + std::to_string(w), "Done", &value));
        EXPECT_EQ(std::to_string(kSteps - 1), value);
    }
    EXPECT_EQ(std::size_t(kWriters) + 1, tree.root.Find("CLSID")->SubkeyNames().size());
    std::printf(
        "registry under load: %d writers x %d steps (register, check, unregister, "
        "check) in %.2f s\n",
        kWriters, kSteps, seconds);
}
