// The reader's IMediaReaderFrames against its plain frames: the frame it picks for a time and
// writes at an output size is the one the render source's rule picks from every frame that
// ReadSample delivers, stretched by the image atom, byte for byte (within the rounding of a
// smaller picture where it decodes at reduced resolution). The clips are made by the ffmpeg
// CLI in the codecs and containers of real footage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/reader/ShownFrames.h"
#include "tests/support/FfmpegCli.h"

using com::ComPtr;
using namespace zmtest;

namespace {

struct Clip {
    const char* name;
    const char* file;
    std::vector<std::string> codec;  // the CLI's output options
    bool intraOnly;
};

const std::vector<Clip>& Clips() {
    static const std::vector<Clip> clips = {
        {"H264",
         "h264.mp4",
         {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"},
         false},
        {"Mpeg4Avi", "mpeg4.avi", {"-c:v", "mpeg4", "-bf", "2", "-q:v", "4"}, false},
        {"Mpeg2Ps",
         "mpeg2.mpg",
         {"-c:v", "mpeg2video", "-bf", "2", "-q:v", "4", "-f", "vob"},
         false},
        {"MjpegAvi", "mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3"}, true},
        // Key frames every 8 frames: the frames between need the ones before them.
        {"Ffv1Mkv", "ffv1.mkv", {"-c:v", "ffv1", "-g", "8"}, true},
        {"ProResMov", "prores.mov", {"-c:v", "prores_ks", "-profile:v", "1"}, true},
        // 10-bit 4:2:0, with B-frames.
        {"H264High10",
         "h264-high10.mp4",
         {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p10le"},
         false},
    };
    return clips;
}

std::string MakeClip(const Clip& c, std::string* why) {
    const std::string path = SuiteDir("shownframe") + "/" + c.file;
    return MakeCliClip(path, "testsrc2=size=640x360:rate=30:duration=2", c.codec, why)
               ? path
               : std::string();
}

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

// Each case starts from the clip's plain frames: every frame ReadSample gives, with its times.
class ShownFrame : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override {
        if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
        std::string why;
        path = MakeClip(GetParam(), &why);
        if (path.empty()) GTEST_SKIP() << why;  // an encoder this ffmpeg lacks
        ComPtr<IMediaReader> plain = OpenStarted(path);
        ASSERT_TRUE(plain);
        int depth = 0;
        ASSERT_EQ(S_OK, plain->GetVideoFormat(&w, &h, &depth));
        frames = PlainFrames(plain.get());
        ASSERT_GE(frames.size(), 55u);
    }

    std::string path;
    int w = 0, h = 0;
    std::vector<PlainFrame> frames;
};

// Times at 0.1 s spans and on and around frame boundaries (a frame lasts 1/30 s).
std::vector<double> Times() {
    std::vector<double> t;
    for (int k = 0; k < 21; ++k) t.push_back(k * 0.1);
    for (int f : {7, 8, 31, 45}) {
        t.push_back(f / 30.0);
        t.push_back(f / 30.0 - 0.001);  // within the tolerance: on the frame
        t.push_back(f / 30.0 - 0.004);  // before it
    }
    std::sort(t.begin(), t.end());
    t.push_back(2.5);  // past the end
    return t;
}

TEST_P(ShownFrame, IsThePlainFrameTheRenderSourceShowsStretchedByTheAtom) {
    // Half size (the compact conversion for 4:2:0 and 4:2:2), an odd size, the same size, a
    // larger one, a tenth of the rows (the picked rows alone at their own places for 10-bit
    // formats), a single row and every row at another width. None is decoded at reduced
    // resolution: that needs a quarter or less both ways.
    const std::pair<int, int> sizes[] = {{320, 180}, {203, 117}, {640, 360}, {800, 450},
                                         {200, 36},  {203, 1},   {320, 360}};
    for (auto [ow, oh] : sizes) {
        SCOPED_TRACE(std::to_string(ow) + "x" + std::to_string(oh));
        ComPtr<IMediaReader> fast = OpenStarted(path);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3, 0);
        int lastShown = -2;
        for (double t : Times()) {
            SCOPED_TRACE(t);
            double start = -1, end = -1;
            const HRESULT hr =
                frameAt->ReadFrameAt(t, t, ow, oh, bits.data(), LONG(bits.size()), &start, &end);
            const int want = ShownAt(frames, t);
            if (want < 0) {
                EXPECT_EQ(kEnd, hr);
                continue;
            }
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
            // The same frame again is not written again.
            EXPECT_EQ(want == lastShown, hr == S_FALSE);
            lastShown = want;
            const PlainFrame& f = frames[std::size_t(want)];
            EXPECT_DOUBLE_EQ(f.start, start);
            EXPECT_DOUBLE_EQ(f.end, end);
            const std::vector<std::uint8_t> expected = Stretched(f.bits, w, h, ow, oh);
            ASSERT_EQ(expected.size(), bits.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < bits.size(); ++i) differ += bits[i] != expected[i];
            ASSERT_EQ(0u, differ) << "frame " << want << " of " << frames.size();
        }
    }
}

// Spans that tell where the next one starts let the decoder pass over frames nobody is shown
// (B-frames of MPEG-2 and H.264): the frames shown stay exactly the full decode's, also
// where a span breaks its word and the next asks for a time it said it would not.
TEST_P(ShownFrame, PassingOverFramesBetweenSpansKeepsEveryFrameShown) {
    // (time, until): 0.1 s spans, then 0.25 s ones, a span that says 0.4 s but is followed by
    // one at 0.05 s, spans ending on frame boundaries, and a few at odd places.
    std::vector<std::pair<double, double>> asks;
    for (int k = 0; k < 6; ++k) asks.push_back({k * 0.1, (k + 1) * 0.1});
    asks.push_back({0.6, 0.85});
    asks.push_back({0.85, 1.1});
    asks.push_back({1.1, 1.5});  // broken: the next asks for 1.15
    asks.push_back({1.15, 1.2});
    for (int f = 37; f < 44; f += 2) asks.push_back({f / 30.0, (f + 2) / 30.0 - 0.001});
    asks.push_back({1.5, 1.9});
    asks.push_back({1.9, 2.4});
    asks.push_back({2.4, 2.5});    // past the end
    const int ow = 320, oh = 180;  // not small enough for reduced-resolution decoding
    ComPtr<IMediaReader> fast = OpenStarted(path);
    ComPtr<IMediaReaderFrames> frameAt;
    ASSERT_EQ(S_OK, fast.As(&frameAt));
    std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3, 0);
    for (auto [t, until] : asks) {
        SCOPED_TRACE(t);
        double start = -1, end = -1;
        const HRESULT hr =
            frameAt->ReadFrameAt(t, until, ow, oh, bits.data(), LONG(bits.size()), &start, &end);
        const int want = ShownAt(frames, t);
        if (want < 0) {
            EXPECT_EQ(kEnd, hr);
            continue;
        }
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        const PlainFrame& f = frames[std::size_t(want)];
        EXPECT_DOUBLE_EQ(f.start, start);
        EXPECT_DOUBLE_EQ(f.end, end);
        ASSERT_TRUE(Stretched(f.bits, w, h, ow, oh) == bits) << "frame " << want;
    }
}

// After a seek the frames start again at the position, as the plain frames do after the same
// seek; ReadSample then goes on with the frame after the one shown.
TEST_P(ShownFrame, SeeksAndHandsOverToReadSample) {
    ComPtr<IMediaReader> fast = OpenStarted(path);
    ComPtr<IMediaReaderFrames> frameAt;
    ASSERT_EQ(S_OK, fast.As(&frameAt));
    std::vector<std::uint8_t> bits(std::size_t(w) * h * 3);
    double start = 0, end = 0;
    ASSERT_EQ(S_OK,
              frameAt->ReadFrameAt(0.5, 0.5, w, h, bits.data(), LONG(bits.size()), &start, &end));
    ASSERT_EQ(S_OK, fast->SeekTo(1.21));
    ASSERT_EQ(S_OK,
              frameAt->ReadFrameAt(1.21, 1.21, w, h, bits.data(), LONG(bits.size()), &start, &end));
    const int at = ShownAt(frames, 1.21);
    ASSERT_GE(at, 0);
    EXPECT_EQ(frames[std::size_t(at)].bits, bits);
    EXPECT_DOUBLE_EQ(frames[std::size_t(at)].start, start);
    ASSERT_EQ(S_OK,
              frameAt->ReadFrameAt(1.3, 1.3, w, h, bits.data(), LONG(bits.size()), &start, &end));
    const int later = ShownAt(frames, 1.3);
    EXPECT_EQ(frames[std::size_t(later)].bits, bits);
    // ReadSample: the frame read ahead, then the rest in order.
    for (std::size_t i = std::size_t(later) + 1; i < std::size_t(later) + 4; ++i) {
        Sample s = ReadNext(fast.get(), kVideo);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_DOUBLE_EQ(frames[i].start, s.start);
        EXPECT_EQ(frames[i].bits, s.bytes) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ShownFrame, ::testing::ValuesIn(Clips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Spans that follow one another at one length let a decoder that works many frames ahead
// (frame threads) pass over the B-frames that lie between the spans' starts, not only those
// before the next one, and let an intra-only stream's next shown frames be decoded ahead: longer
// clips (the decoder first checks over 32 frames that frames carry their packets' times; in AVI
// only MPEG-4 B-frames carry one) at several span lengths and sizes, spans made by multiplying and
// by adding up; then times off the steps, on frames that were passed over, and a seek. Every frame
// shown is the full decode's.
struct SteppedClip {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
};

class SteppedSpans : public ::testing::TestWithParam<SteppedClip> {};

void PrintTo(const SteppedClip& c, std::ostream* os) { *os << c.name; }

TEST_P(SteppedSpans, ShowEveryFrameOfTheFullDecode) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    const SteppedClip& c = GetParam();
    const std::string path = SuiteDir("shownframe") + "/" + c.file;
    std::string why;
    if (!MakeCliClip(path, "testsrc2=size=320x240:rate=30:duration=6", c.codec, &why))
        GTEST_SKIP() << why;  // an encoder this ffmpeg lacks
    ComPtr<IMediaReader> plain = OpenStarted(path);
    ASSERT_TRUE(plain);
    int w = 0, h = 0, depth = 0;
    ASSERT_EQ(S_OK, plain->GetVideoFormat(&w, &h, &depth));
    const std::vector<PlainFrame> frames = PlainFrames(plain.get());
    ASSERT_GE(frames.size(), 175u);
    // Each frame starts one frame after the one before it (AVI frames included).
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_NEAR(frames[i].start - frames[0].start, i / 30.0, 1e-6) << "frame " << i;

    auto check = [&](IMediaReaderFrames* frameAt, double t, double until, int ow, int oh) {
        std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3, 0);
        double start = -1, end = -1;
        const HRESULT hr =
            frameAt->ReadFrameAt(t, until, ow, oh, bits.data(), LONG(bits.size()), &start, &end);
        const int want = ShownAt(frames, t);
        if (want < 0) {
            EXPECT_EQ(kEnd, hr) << t;
            return;
        }
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr << " at " << t;
        const PlainFrame& f = frames[std::size_t(want)];
        ASSERT_DOUBLE_EQ(f.start, start) << t;
        ASSERT_DOUBLE_EQ(f.end, end) << t;
        // A frame written before stays in bits only when S_FALSE says so: compare written ones.
        if (hr == S_OK) {
            ASSERT_TRUE(Stretched(f.bits, w, h, ow, oh) == bits) << "frame " << want << " at " << t;
        }
    };

    struct Run {
        double span;
        bool added;  // starts made by adding the span up
        int ow, oh;
    };
    const Run runs[] = {{0.1, false, 160, 120},    {0.1, true, 97, 61},
                        {0.25, false, 160, 120},   {1 / 7.0, true, 160, 120},
                        {1 / 30.0, false, 97, 61}, {0.04, false, 160, 120}};
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.span) + (run.added ? " added" : ""));
        ComPtr<IMediaReader> fast = OpenStarted(path);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        double added = 0;
        for (int k = 0;; ++k) {
            const double t = run.added ? added : k * run.span;
            const double until = run.added ? added + run.span : (k + 1) * run.span;
            added += run.span;
            if (t > 6.2) break;
            check(frameAt.get(), t, until, run.ow, run.oh);
            if (HasFatalFailure()) return;
        }
    }

    // 0.1 s steps, then times off them (each on a frame between two steps), a seek back and
    // steps again. The span a time off the steps asks for need not be broken to miss the steps.
    ComPtr<IMediaReader> fast = OpenStarted(path);
    ComPtr<IMediaReaderFrames> frameAt;
    ASSERT_EQ(S_OK, fast.As(&frameAt));
    for (int k = 0; k < 30; ++k) check(frameAt.get(), k * 0.1, (k + 1) * 0.1, 160, 120);
    for (double t : {3.034, 3.1, 3.2, 3.267, 3.3, 3.4, 3.5, 3.567, 3.6, 3.7}) {
        check(frameAt.get(), t, t + 0.1, 160, 120);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(S_OK, fast->SeekTo(1.0));
    for (int k = 10; k < 40; ++k) {
        check(frameAt.get(), k * 0.1, (k + 1) * 0.1, 160, 120);
        if (HasFatalFailure()) return;
    }
    // A time with no promise after spans that passed frames over, then ReadSample: every
    // frame after the one shown, none lost to the frames passed over ahead.
    check(frameAt.get(), 4.0, 4.0, 160, 120);
    const int at = ShownAt(frames, 4.0);
    ASSERT_GE(at, 0);
    for (std::size_t i = std::size_t(at) + 1; i < std::size_t(at) + 12; ++i) {
        Sample s = ReadNext(fast.get(), kVideo);
        ASSERT_EQ(S_OK, s.hr);
        EXPECT_DOUBLE_EQ(frames[i].start, s.start) << "frame " << i;
        EXPECT_EQ(frames[i].bits, s.bytes) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SteppedSpans,
    ::testing::Values(
        SteppedClip{"Mpeg4Avi", "stepped-mpeg4.avi", {"-c:v", "mpeg4", "-bf", "2", "-q:v", "4"}},
        SteppedClip{"Mpeg2Ps",
                    "stepped-mpeg2.mpg",
                    {"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-q:v", "4", "-f", "vob"}},
        SteppedClip{"H264",
                    "stepped-h264.mp4",
                    {"-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"}},
        // Intra-only streams: the frames of the next spans are decoded ahead on other
        // threads; FFV1's frames between key frames are decoded from the key frame instead.
        SteppedClip{"MjpegAvi", "stepped-mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3"}},
        SteppedClip{"ProResMov", "stepped-prores.mov", {"-c:v", "prores_ks", "-profile:v", "1"}},
        SteppedClip{"Ffv1Avi", "stepped-ffv1.avi", {"-c:v", "ffv1", "-g", "8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream whose frames change size (10-bit H.264 streams of three sizes one after another):
// every frame, of the announced size or not, is the plain frame (scaled to the announced size,
// as ReadSample delivers it) stretched by the atom, at sizes that convert the picked rows
// alone, a single row, and every row.
TEST(ShownFrameOfAnotherSize, IsThePlainFrameStretchedByTheAtom) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    const std::string dir = SuiteDir("shownframe");
    const std::string path = dir + "/sizes-high10.h264";
    std::ofstream joined(path, std::ios::binary);
    for (const char* size : {"640x360", "480x272", "800x450"}) {
        const std::string piece = dir + "/piece-" + size + ".h264";
        std::string why;
        if (!cli::Ffmpeg({"-f", "lavfi", "-i",
                          std::string("testsrc2=size=") + size + ":rate=30:duration=0.5", "-c:v",
                          "libx264", "-g", "6", "-pix_fmt", "yuv420p10le", "-f", "h264", piece},
                         &why))
            GTEST_SKIP() << why;  // no 10-bit H.264 encoder
        std::ifstream in(piece, std::ios::binary);
        joined << in.rdbuf();
    }
    joined.close();
    ComPtr<IMediaReader> plain = OpenStarted(path);
    ASSERT_TRUE(plain);
    int w = 0, h = 0, depth = 0;
    ASSERT_EQ(S_OK, plain->GetVideoFormat(&w, &h, &depth));
    ASSERT_EQ(640, w);
    ASSERT_EQ(360, h);
    const std::vector<PlainFrame> frames = PlainFrames(plain.get());
    ASSERT_EQ(45u, frames.size());
    const std::pair<int, int> sizes[] = {{200, 36}, {203, 1}, {320, 360}, {320, 180}};
    for (auto [ow, oh] : sizes) {
        SCOPED_TRACE(std::to_string(ow) + "x" + std::to_string(oh));
        ComPtr<IMediaReader> fast = OpenStarted(path);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3, 0);
        // Frames of each size, and the first ones after each change of size.
        for (double t : {0.0, 0.2, 0.45, 0.5, 0.55, 0.8, 1.0, 1.04, 1.3, 1.49}) {
            SCOPED_TRACE(t);
            double start = -1, end = -1;
            const HRESULT hr =
                frameAt->ReadFrameAt(t, t, ow, oh, bits.data(), LONG(bits.size()), &start, &end);
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
            const int want = ShownAt(frames, t);
            ASSERT_GE(want, 0);
            const PlainFrame& f = frames[std::size_t(want)];
            EXPECT_DOUBLE_EQ(f.start, start);
            ASSERT_TRUE(Stretched(f.bits, w, h, ow, oh) == bits) << "frame " << want;
        }
    }
}

// An MJPEG clip shown at a quarter of its size is decoded at reduced resolution (half size,
// still twice the output): the pixels stay within 1 LSB on average and 35 dB of the full
// decode's.
TEST(ShownFrameReduced, QuarterSizeMjpegStaysCloseToTheFullDecode) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    const std::string path = SuiteDir("shownframe") + "/smooth.avi";
    std::string why;
    // A smooth picture: the reduced decode averages where the stretch picks, which only a
    // picture without detail finer than the reduction lets agree.
    ASSERT_TRUE(
        cli::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1,gblur=sigma=6",
                     "-c:v", "mjpeg", "-q:v", "2", path},
                    &why))
        << why;
    ComPtr<IMediaReader> plain = OpenStarted(path);
    ASSERT_TRUE(plain);
    const std::vector<PlainFrame> frames = PlainFrames(plain.get());
    ASSERT_GE(frames.size(), 20u);
    ComPtr<IMediaReader> fast = OpenStarted(path);
    ComPtr<IMediaReaderFrames> frameAt;
    ASSERT_EQ(S_OK, fast.As(&frameAt));
    const int ow = 320, oh = 180;
    std::vector<std::uint8_t> bits(std::size_t(ow) * oh * 3);
    for (double t : {0.0, 0.3, 0.62, 0.9}) {
        SCOPED_TRACE(t);
        double start = 0, end = 0;
        ASSERT_EQ(S_OK,
                  frameAt->ReadFrameAt(t, t, ow, oh, bits.data(), LONG(bits.size()), &start, &end));
        const int want = ShownAt(frames, t);
        ASSERT_GE(want, 0);
        const std::vector<std::uint8_t> full =
            Stretched(frames[std::size_t(want)].bits, 1280, 720, ow, oh);
        double sum = 0;
        for (std::size_t i = 0; i < bits.size(); ++i) sum += std::abs(int(bits[i]) - int(full[i]));
        EXPECT_LE(sum / double(bits.size()), 1.0);
        EXPECT_GE(cli::PsnrDb(bits.data(), full.data(), bits.size()), 35.0);
        // Not the full decode's bytes: reduced decoding was used.
        EXPECT_NE(full, bits);
    }
}

// Damaged frames of intra-only streams rendered in steady spans, which decodes the coming
// frames ahead on other threads: every call gives a frame, keeps the one before (a frame that
// does not decode) or says the stream has ended, the times never go back, and the frames that
// are whole still come.
TEST(ShownFrameDamaged, IntraOnlyFramesInStepsGiveFramesOrKeepTheOneBefore) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    struct Case {
        const char* file;
        std::vector<std::string> codec;
    };
    const Case cases[] = {{"damaged-mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3"}},
                          {"damaged-prores.mov", {"-c:v", "prores_ks", "-profile:v", "1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string whole = SuiteDir("shownframe") + "/whole-" + c.file;
        std::string why;
        if (!MakeCliClip(whole, "testsrc2=size=320x240:rate=30:duration=4", c.codec, &why))
            GTEST_SKIP() << why;  // an encoder this ffmpeg lacks
        // Runs of junk over a tenth of the file, in the middle eight tenths (the packets; the
        // headers and index at either end stay readable).
        std::ifstream in(whole, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 100000u);
        for (int k = 0; k < 40; ++k) {
            const std::size_t at = bytes.size() / 10 + bytes.size() * 8 / 10 * k / 40;
            for (std::size_t i = 0; i < bytes.size() / 400; ++i)
                bytes[at + i] = static_cast<char>((i * 37 + k) & 0xff);
        }
        const std::string path = SuiteDir("shownframe") + "/" + c.file;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

        ComPtr<IMediaReader> fast = OpenStarted(path);
        ASSERT_TRUE(fast);
        ComPtr<IMediaReaderFrames> frameAt;
        ASSERT_EQ(S_OK, fast.As(&frameAt));
        std::vector<std::uint8_t> bits(std::size_t(160) * 120 * 3);
        int written = 0;
        double last = -1;
        for (int k = 0; k < 45; ++k) {
            double start = -1, end = -1;
            const HRESULT hr = frameAt->ReadFrameAt(k * 0.1, (k + 1) * 0.1, 160, 120, bits.data(),
                                                    LONG(bits.size()), &start, &end);
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE || hr == kEnd) << std::hex << hr << " at " << k;
            if (hr == kEnd) continue;
            EXPECT_GE(start, last) << k;
            last = start;
            if (hr == S_OK) ++written;
        }
        EXPECT_GE(written, 10);
    }
}

}  // namespace
