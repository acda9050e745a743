// zmhost render of a video segment: every output frame is the frame of the file shown at the
// span's start on the item's own clock, at the default span and at one frame of 29.97 fps,
// whole and cut, on a clip the ffmpeg command line made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/ZmhostRun.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/ShownFrame.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
namespace cli = zmtest::cli;

constexpr int kSize = 64;
constexpr int kGridRate = 44100;  // zmhost's default output rate, whose grid it puts times on

// The duration the reader reports for PATH, which zmhost cuts the file's fractions of.
double ReaderDuration(const std::string& path) {
    auto reader = zmtest::NewReader();
    double duration = 0.0;
    if (!reader || zmtest::OpenPath(reader.get(), path) != S_OK) return 0.0;
    reader->GetDuration(&duration);
    reader->CloseFile();
    return duration;
}

}  // namespace

TEST(ZmhostRenderFrames, EachOutputFrameIsTheFilesFrameAtTheSpanStart) {
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(zmtest::RunZmhostIn(dir, "register").code, 0);
    const cli::Rate rate{30000, 1001};
    const std::string clip = dir.Path("clip.mp4");
    std::string why;
    ASSERT_TRUE(cli::MakeNumberedVideo(
        clip, rate, 300, {"-c:v", "libx264", "-bf", "2", "-g", "60", "-pix_fmt", "yuv420p"}, &why))
        << why;
    const std::vector<double> times = cli::FrameTimes(clip);
    ASSERT_EQ(300u, times.size());
    const zmtest::FrameTimeline timeline(times, 1.0 / rate.value());
    const double full = ReaderDuration(clip);
    ASSERT_GT(full, 9.9);

    struct Row {
        const char* name;
        double in, out;
        const char* span;
    };
    const Row rows[] = {
        {"whole file, default span", 0.0, 1.0, nullptr},
        {"cut, one frame of 29.97", 0.1, 0.8, "0.0333666666666666667"},
    };
    int checked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string project = dir.Path(std::string("p") + std::to_string(checked) + ".zmp");
        ASSERT_EQ(zmtest::RunZmhostIn(dir, "project create " + Quote(project)).code, 0);
        char cut[96];
        std::snprintf(cut, sizeof cut, " --in %.17g --out %.17g", row.in, row.out);
        const auto added =
            zmtest::RunZmhostIn(dir, "project add " + Quote(project) + " " + Quote(clip) + cut);
        ASSERT_EQ(added.code, 0) << added.err;
        const std::string out = dir.Path("out.y4m");
        std::filesystem::remove(out);
        const double span = row.span ? std::strtod(row.span, nullptr) : 0.04;
        const std::string spanOption = row.span ? std::string(" --span ") + row.span : "";
        const auto rendered = zmtest::RunZmhostIn(
            dir, "render " + Quote(project) + " -o " + Quote(out) + " --size " +
                     std::to_string(kSize) + "x" + std::to_string(kSize) + spanOption + " --quiet");
        ASSERT_EQ(rendered.code, 0) << rendered.err;

        const auto frames = cli::DecodeFrames(out, kSize, kSize);
        const double length = (row.out - row.in) * full;
        EXPECT_EQ(std::size_t(std::ceil(length / span - 1e-9)), frames.size());
        int wrong = 0;
        std::string firstWrong;
        std::vector<std::uint8_t> bottomUp(std::size_t(kSize) * kSize * 3);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // The item's own time at span k, as zmhost puts it on its sample grid.
            const double t =
                row.in * full + double(std::llround(double(k) * span * kGridRate)) / kGridRate;
            for (int y = 0; y < kSize; ++y)
                std::copy_n(frames[k].begin() + std::ptrdiff_t(y) * kSize * 3, kSize * 3,
                            bottomUp.begin() + std::ptrdiff_t(kSize - 1 - y) * kSize * 3);
            const int got = zmtest::PatternNumber(bottomUp.data(), kSize, kSize);
            ++checked;
            if (!timeline.Allows(got, t)) {
                if (++wrong <= 6)
                    firstWrong += " [t=" + std::to_string(t) + " got " + std::to_string(got) +
                                  " want " + std::to_string(timeline.ShownAt(t)) + "]";
            }
        }
        EXPECT_EQ(0, wrong) << "of " << frames.size() << ":" << firstWrong;
    }
    EXPECT_GE(checked, 300);
}
