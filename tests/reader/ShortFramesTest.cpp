// Spans in steps whose starts fall a little before frame boundaries of a high-rate clip (240
// frames a second, a frame lasts about 4 ms): the reader passes over frames it expects nobody
// to be shown, taking a time that close before a boundary as on the frame after it, which the
// render source's rule does only for frames of 8 ms or more. Every frame shown must still be
// the one the full decode shows there, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ZorvanMedia.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/reader/ShownFrames.h"
#include "tests/support/FfmpegCli.h"

using com::ComPtr;
using namespace zmtest;

namespace {

constexpr double kRate = 240.0;

struct Clip {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

class ShortFrames : public ::testing::TestWithParam<Clip> {};

TEST_P(ShortFrames, StepsJustBeforeBoundariesShowTheFullDecodesFrames) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    const Clip& c = GetParam();
    const std::string path = SuiteDir("shortframes") + "/" + c.file;
    std::string why;
    if (!MakeCliClip(path, "testsrc2=size=160x90:rate=240:duration=1.5", c.codec, &why))
        GTEST_SKIP() << why;  // an encoder this ffmpeg lacks
    ComPtr<IMediaReader> plain = OpenStarted(path);
    ASSERT_TRUE(plain);
    int w = 0, h = 0, depth = 0;
    ASSERT_EQ(S_OK, plain->GetVideoFormat(&w, &h, &depth));
    const std::vector<PlainFrame> frames = PlainFrames(plain.get(), 1000);
    ASSERT_GE(frames.size(), 300u);

    // Three frames a step, each start 0.3 or 0.45 ms before a boundary (past the tolerance of
    // a 4 ms frame, within a quarter of the largest), and the same steps on the boundaries.
    for (const double early : {0.0003, 0.00045, 0.0}) {
        SCOPED_TRACE(early);
        ComPtr<IMediaReader> fast = OpenStarted(path);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        const double step = 3 / kRate;
        std::vector<std::uint8_t> bits(std::size_t(w) * h * 3, 0);
        for (int k = 0;; ++k) {
            const double t = std::max(0.0, frames[0].start + k * step - early);
            const double until = frames[0].start + (k + 1) * step - early;
            if (t > frames.back().end) break;
            double start = -1, end = -1;
            const HRESULT hr =
                frameAt->ReadFrameAt(t, until, w, h, bits.data(), LONG(bits.size()), &start, &end);
            const int want = ShownAt(frames, t);
            if (want < 0) {
                EXPECT_EQ(kEnd, hr) << t;
                continue;
            }
            ASSERT_EQ(S_OK, hr) << std::hex << hr << " at " << t;
            const PlainFrame& f = frames[std::size_t(want)];
            ASSERT_DOUBLE_EQ(f.start, start) << t;
            ASSERT_TRUE(f.bits == bits) << "frame " << want << " at " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ShortFrames,
    ::testing::Values(
        Clip{"H264",
             "short-h264.mp4",
             {"-c:v", "libx264", "-bf", "2", "-g", "48", "-x264-params", "b-pyramid=none:b-adapt=0",
              "-pix_fmt", "yuv420p"}},
        Clip{"Mpeg4Avi", "short-mpeg4.avi", {"-c:v", "mpeg4", "-bf", "2", "-q:v", "4"}}),
    [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
