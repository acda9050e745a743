// zmhost props driven through a terminal: tmux types what a person would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/writers/JpegFile.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Capture;
using zmtest::Quote;

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" in "aaa" gives 2.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One tmux server of the test's own, on a socket in the test's folder.
class Tmux {
public:
    // Only builds the command prefix that the other methods share. No server runs until Start.
    explicit Tmux(const std::string& socket) : tmux_("tmux -S " + Quote(socket)) {}
    // Ends the pane's command too, even if it is still sleeping. Errors are dropped because there
    // is no server to kill when Start failed or was not reached.
    ~Tmux() { std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str()); }
    bool Start(const std::string& command) {
        // -d keeps the session detached, so the test needs no terminal of its own. A zero status
        // says that the session was made, not that the command in it works. Output wider than 120
        // columns wraps, and text searched for across the wrap would not match.
        return std::system(
                   (tmux_ + " new-session -d -s props -x 120 -y 200 " + Quote(command)).c_str()) ==
               0;
    }
    void Keys(const std::string& keys) {
        std::system((tmux_ + " send-keys -t props " + Quote(keys) + " Enter").c_str());
    }
    std::string Screen() {
        // -S -500 starts up to 500 lines back in the history, so text that has scrolled off the
        // pane is still found, along with output from earlier steps.
        return Capture(tmux_ + " capture-pane -p -t props -S -500 2>/dev/null");
    }
    // Waits until `what` shows `times` times on the screen.
    bool WaitFor(const std::string& what, int times = 1) {
        // 400 polls with 50 ms between them allow about 20 s, plus the time the tmux calls take.
        for (int i = 0; i < 400; ++i) {
            if (Count(Screen(), what) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the last line on the screen is `prompt` (the program waits for input).
    bool WaitForPrompt(const std::string& prompt) {
        for (int i = 0; i < 400; ++i) {
            std::string screen = Screen();
            // The capture holds the empty rows below the cursor and the space after a prompt. Both
            // are cut, so `prompt` must be given without trailing blanks.
            while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' '))
                screen.pop_back();
            const std::size_t nl = screen.rfind('\n');
            // The whole last line must be equal, so a prompt with an answer typed after it, such
            // as "...Cancel: 1", does not count as waiting.
            if (screen.substr(nl == std::string::npos ? 0 : nl + 1) == prompt) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux_;
};

TEST(ZmhostProps, TerminalEditsAStillsDurationAndAspectAndRefusesSixtyOne) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(zmtest::RunZmhostIn(dir, "register").code, 0);
    // Three bytes a pixel with no row padding: 64 * 3 = 192 bytes a row, 9216 in all. The buffer
    // `b` only points into this vector, which must stay alive until WriteJpeg returns.
    std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x40);
    platform::PixelBuffer b;
    b.bits = pixels.data();
    b.width = 64;
    b.height = 48;
    b.stride = 64 * 3;
    ASSERT_TRUE(platform::WriteJpeg(dir.Path("photo.jpg"), b));

    // The session gets the test's environment by name: a running tmux server would not pass it.
    std::string env = "env ZORVAN_REGISTRY=" + Quote(registry.File().string());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env += std::string(" ") + name + "=" + Quote(v);
    // Declared after `dir`, so it is destroyed first and the server is gone before the folder that
    // holds its socket.
    Tmux tmux(dir.Path("tmux.sock"));
    // The shell in the pane prints the exit code and then sleeps. Without the sleep the session
    // would end with the program, and its last output could no longer be captured.
    ASSERT_TRUE(tmux.Start(env + " " + zmtest::kZmhostPath + " props " +
                           Quote(dir.Path("photo.jpg")) + "; echo EXIT=$?; sleep 60"));
    const std::string form = "Field number to change, o = OK, c = Cancel:";
    const std::string field = "Duration (in sec):";
    ASSERT_TRUE(tmux.WaitForPrompt(form)) << tmux.Screen();
    EXPECT_NE(tmux.Screen().find("1. Duration (in sec): [5]"), std::string::npos) << tmux.Screen();
    EXPECT_NE(tmux.Screen().find("2. [x] Maintain Aspect Ratio"), std::string::npos);

    tmux.Keys("1");
    ASSERT_TRUE(tmux.WaitForPrompt(field)) << tmux.Screen();
    // The field prompt takes 61 and goes back to the form. The range is checked only when OK is
    // chosen.
    tmux.Keys("61");
    ASSERT_TRUE(tmux.WaitForPrompt(form)) << tmux.Screen();
    tmux.Keys("o");
    ASSERT_TRUE(tmux.WaitFor("Enter a number from 0 to 60.")) << tmux.Screen();
    ASSERT_TRUE(tmux.WaitForPrompt(form)) << tmux.Screen();  // the dialog stays open
    EXPECT_EQ(Count(tmux.Screen(), "EXIT="), 0);

    tmux.Keys("1");
    ASSERT_TRUE(tmux.WaitForPrompt(field)) << tmux.Screen();
    tmux.Keys("12.5");
    ASSERT_TRUE(tmux.WaitForPrompt(form)) << tmux.Screen();
    tmux.Keys("2");
    ASSERT_TRUE(tmux.WaitFor("2. [ ] Maintain Aspect Ratio")) << tmux.Screen();
    ASSERT_TRUE(tmux.WaitForPrompt(form)) << tmux.Screen();
    tmux.Keys("o");
    // Waits for any exit code, so a failing run ends the wait at once and the check below shows
    // its code.
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Screen();
    const std::string screen = tmux.Screen();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("closed with OK: maintain aspect ratio off"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("duration now 12.5 s"), std::string::npos) << screen;
}

}  // namespace
