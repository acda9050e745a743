// Renders of one project on several threads of one process, as zmstudio exports one copy of a
// project while its preview pulls spans from another: every render gives, frame for frame and
// byte for byte, what one render alone gives. The demo project (zmhost demo) has an item of
// every kind; each thread loads a copy of its own. Busy threads keep every processor taken, so
// the renders and the movie writer's threads interleave at every step.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/HostSupport.h"
#include "host/Project.h"
#include "host/ProjectRender.h"
#include "host/Timeline.h"
#include "platform/ui/Window.h"
#include "runtime/Com.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRenderThreads = 4;
constexpr int kRounds = 3;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint64_t Checksum(const void* data, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Every processor busy while a test renders.
class BusyThreads {
public:
    BusyThreads() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 3 + 1;
            });
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// What one render of the project gives: a checksum per frame and per span of samples.
struct Spans {
    std::vector<std::uint64_t> frames, samples;
    std::string error;
};

class ConcurrentRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registry_ = new zmtest::TempRegistry();
        dir_ = new fs::path(registry_->Dir() / "demo");
        // The demo registers the modules in a registry of its folder; the renders here use it.
        // Only the renders in this process are checked under ThreadSanitizer, not the demo's.
        const std::string command = "TSAN_OPTIONS='report_bugs=0 exitcode=0' " +
                                    std::string(ZM_BUILD_DIR) + "/bin/zmhost demo -o '" +
                                    dir_->string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        demoMade_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    fs::exists(*dir_ / "demo.zmp") && fs::exists(*dir_ / "registry.reg");
        if (demoMade_) ::setenv("ZORVAN_REGISTRY", (*dir_ / "registry.reg").c_str(), 1);
        // The main window titles draw on, as zmhost and zmstudio have.
        window_ = platform::CreateWindow();
        platform::SetMainWindow(window_);
        zmhost::SetHostMainWindow(window_);
    }
    static void TearDownTestSuite() {
        zmhost::SetHostMainWindow(0);
        platform::SetMainWindow(0);
        platform::DestroyWindow(window_);
        delete dir_;
        dir_ = nullptr;
        delete registry_;  // puts the registry variable back
        registry_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(demoMade_) << "zmhost demo failed"; }

    static std::string ProjectPath() { return (*dir_ / "demo.zmp").string(); }

    // Loads a copy of the demo project and renders spans [first, last) through the timeline.
    static Spans RenderSpans(std::int64_t first, std::int64_t last) {
        Spans out;
        CoInitialize(nullptr);
        {
            zmhost::Project project;
            project.onEvent = [](const std::string&) {};
            std::vector<zmhost::LoadFailure> failed;
            std::string error;
            if (!project.Load(ProjectPath(), &failed, &error) || !failed.empty()) {
                out.error = "cannot load the project: " + error;
            } else {
                zmhost::RenderSettings settings;
                zmhost::Timeline timeline(project, settings);
                timeline.onWarning = [&](const std::string& w) { out.error += w + "\n"; };
                std::vector<std::uint8_t> frame;
                std::vector<std::int32_t> samples;
                last = std::min(last, timeline.SpanCount());
                for (std::int64_t k = first; k < last; ++k) {
                    timeline.RenderSpan(k, &frame, &samples);
                    out.frames.push_back(Checksum(frame.data(), frame.size()));
                    out.samples.push_back(
                        Checksum(samples.data(), samples.size() * sizeof samples[0]));
                }
                timeline.Finish();
            }
        }
        CoUninitialize();
        return out;
    }

    // Loads a copy of the demo project and renders it into out, as zmstudio's export does.
    static std::string RenderFile(const fs::path& out, const zmhost::RenderSettings& settings) {
        std::string error;
        CoInitialize(nullptr);
        {
            zmhost::Project project;
            project.onEvent = [](const std::string&) {};
            std::vector<zmhost::LoadFailure> failed;
            zmhost::OutputKind kind = zmhost::OutputKind::Mp4;
            if (!zmhost::OutputKindOf(out.string(), &kind)) {
                error = "no output kind";
            } else if (!zmhost::LoadProjectReporting(project, ProjectPath(), "test", &failed) ||
                       !failed.empty()) {
                error = "cannot load the project";
            } else {
                std::string summary;
                const auto result = zmhost::RenderToFile(project, out.string(), kind, settings,
                                                         false, "test", &summary, failed);
                if (result != zmhost::RenderResult::Complete) error = "render: " + summary;
            }
        }
        CoUninitialize();
        return error;
    }

    static zmtest::TempRegistry* registry_;
    static fs::path* dir_;
    static bool demoMade_;
    static platform::HWND window_;
};

zmtest::TempRegistry* ConcurrentRender::registry_ = nullptr;
fs::path* ConcurrentRender::dir_ = nullptr;
bool ConcurrentRender::demoMade_ = false;
platform::HWND ConcurrentRender::window_ = 0;

// Frame and samples of every span, on several threads at once, each with its own copy of the
// project: the same as one thread alone, round after round.
TEST_F(ConcurrentRender, TimelineSpansMatchASingleRender) {
    const Spans reference = RenderSpans(0, INT64_MAX);
    ASSERT_EQ(reference.error, "");
    ASSERT_GT(reference.frames.size(), 100u);
    BusyThreads busy;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Spans> got(kRenderThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRenderThreads; ++i)
            threads.emplace_back([&, i] { got[i] = RenderSpans(0, INT64_MAX); });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kRenderThreads; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(i));
            EXPECT_EQ(got[i].error, "");
            ASSERT_EQ(got[i].frames.size(), reference.frames.size());
            for (std::size_t k = 0; k < reference.frames.size(); ++k) {
                EXPECT_EQ(got[i].frames[k], reference.frames[k]) << "frame " << k;
                EXPECT_EQ(got[i].samples[k], reference.samples[k]) << "samples of span " << k;
            }
        }
    }
}

// Whole files written on several threads at once, while a preview-like thread pulls spans from
// a copy of its own: the bytes of a render alone. Y4M holds the frames as rendered.
void FilesMatch(const fs::path& dir, const std::string& ext,
                std::string (*renderFile)(const fs::path&, const zmhost::RenderSettings&),
                Spans (*renderSpans)(std::int64_t, std::int64_t)) {
    fs::create_directories(dir);
    // What an export uses: for a movie, the encoder's default coding at a fixed thread count.
    const zmhost::RenderSettings settings;
    ASSERT_EQ(renderFile(dir / ("alone" + ext), settings), "");
    const std::string alone = Slurp(dir / ("alone" + ext));
    ASSERT_FALSE(alone.empty());
    BusyThreads busy;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> errors(kRenderThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRenderThreads; ++i) {
            const fs::path out = dir / (std::to_string(i) + ext);
            threads.emplace_back([&errors, &settings, i, out, renderFile, renderSpans] {
                errors[i] = i == kRenderThreads - 1 ? renderSpans(0, INT64_MAX).error
                                                    : renderFile(out, settings);
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kRenderThreads; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(i));
            EXPECT_EQ(errors[i], "");
            if (i == kRenderThreads - 1) continue;
            const fs::path out = dir / (std::to_string(i) + ext);
            EXPECT_TRUE(Slurp(out) == alone) << out << " differs from " << dir / ("alone" + ext);
        }
    }
}

TEST_F(ConcurrentRender, Y4mFilesMatchASingleRender) {
    FilesMatch(registry_->Dir() / "y4m", ".y4m", &RenderFile, &RenderSpans);
}

// The movie writer's path (its converter threads, the H.264 and AAC encoders). The renders
// side by side free and reuse each other's memory, so an encoder that let bytes nobody wrote
// decide its coding would give a movie that differs from the render alone (the movie writer's
// own test shows it with filled memory in one process).
TEST_F(ConcurrentRender, Mp4FilesMatchASingleRender) {
    FilesMatch(registry_->Dir() / "mp4", ".mp4", &RenderFile, &RenderSpans);
}

}  // namespace
