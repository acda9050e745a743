// The frame IMediaReaderFrames writes at a small output size, for every planar pixel format
// the reader converts through a compact frame of just the picked pixels or rows (8- and 10-bit,
// 4:2:0, 4:2:2 and 4:4:4, limited and full range): byte for byte the plain frame ReadSample
// gives, stretched by the image atom. The clips are noise, so a sample picked from the wrong
// column or row shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/reader/ShownFrames.h"
#include "tests/support/FfmpegCli.h"

using com::ComPtr;
using namespace zmtest;

namespace {

constexpr int kFrames = 6;

class ShownFrameFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(ShownFrameFormats, AreThePlainFramesStretchedByTheAtom) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    const std::string format = GetParam();
    const std::string path = SuiteDir("shownformats") + "/" + format + ".mkv";
    std::string why;
    // A lossless codec keeps the noise as it was made; rows of no round length, 30 fps, key
    // frames every 3 frames.
    if (!std::filesystem::exists(path) &&
        !cli::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=638x358:rate=30", "-frames:v",
                      std::to_string(kFrames), "-vf",
                      "format=yuv444p,noise=alls=80:allf=t+u,format=" + format, "-c:v", "ffv1",
                      "-g", "3", path},
                     &why))
        GTEST_SKIP() << why;

    ComPtr<IMediaReader> plain = OpenStarted(path);
    ASSERT_TRUE(plain);
    int w = 0, h = 0, depth = 0;
    ASSERT_EQ(S_OK, plain->GetVideoFormat(&w, &h, &depth));
    std::vector<Sample> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(ReadNext(plain.get(), kVideo));
        ASSERT_EQ(S_OK, frames.back().hr) << "frame " << i;
    }

    // Sizes a compact frame pays for (a quarter of the rows or less), odd ones among them.
    const std::pair<int, int> sizes[] = {{160, 90}, {101, 57}, {320, 60}, {64, 64}};
    for (auto [ow, oh] : sizes) {
        SCOPED_TRACE(std::to_string(ow) + "x" + std::to_string(oh));
        ComPtr<IMediaReader> fast = OpenStarted(path);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3, 0);
        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            const Sample& f = frames[std::size_t(i)];
            const double t = (f.start + f.end) / 2;
            double start = -1, end = -1;
            ASSERT_EQ(S_OK, frameAt->ReadFrameAt(t, t, ow, oh, bits.data(), LONG(bits.size()),
                                                 &start, &end));
            EXPECT_DOUBLE_EQ(f.start, start);
            const std::vector<std::uint8_t> expected = Stretched(f.bytes, w, h, ow, oh);
            ASSERT_EQ(expected.size(), bits.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < bits.size(); ++k) differ += bits[k] != expected[k];
            ASSERT_EQ(0u, differ);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, ShownFrameFormats,
                         ::testing::Values("yuv420p", "yuv422p", "yuv444p", "yuvj420p",
                                           "yuv420p10le", "yuv422p10le", "yuv444p10le"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
