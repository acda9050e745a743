// Every span gets the frame a viewer sees at its start: clips made by the ffmpeg command line at
// the common frame rates, in the common containers and codecs (B-frames, MPEG program streams
// that start late on their clock, variable frame rates), rendered through the render source
// and through trimmed video segments at spans of one frame, 0.1 s and 0.04 s, with span times
// multiplied, added up or rounded to a sample grid as hosts make them. The expected frame comes
// from ffprobe's frame times, not from our reader. Durations reported match what plays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/ShownFrame.h"
#include "tests/video/ReaderRegistered.h"

using com::ComPtr;
using zmtest::FrameTimeline;
using zmtest::ReaderRegistered;
namespace cli = zmtest::cli;

namespace {

constexpr int kOutputSize = 64;  // frames are checked by their pattern, which survives scaling
constexpr int kGridRate = 44100;

// How a host makes the start of span k: k times the span, the span added k times (rounding
// accumulates), or k times the span rounded to the output's sample grid.
enum class Steps { Multiplied, Added, SampleGrid };

struct Spans {
    double span;  // seconds; 0 means one frame of the clip
    Steps steps;
};

struct Clip {
    const char* name;
    const char* file;
    cli::Rate rate;
    int frames;
    std::vector<std::string> encode;
};

std::vector<std::string> Mpeg4(bool bFrames) {
    std::vector<std::string> a{"-c:v", "mpeg4", "-q:v", "3"};
    if (bFrames) a.insert(a.end(), {"-bf", "2"});
    return a;
}
std::vector<std::string> Mjpeg() { return {"-c:v", "mjpeg", "-q:v", "3"}; }
std::vector<std::string> ProRes() { return {"-c:v", "prores_ks", "-profile:v", "1"}; }
std::vector<std::string> H264() {
    return {"-c:v", "libx264", "-bf", "2", "-g", "60", "-pix_fmt", "yuv420p"};
}
std::vector<std::string> Mpeg2Ps() {
    return {"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-q:v", "3", "-f", "vob"};
}

const cli::Rate k23976{24000, 1001}, k24{24, 1}, k25{25, 1}, k2997{30000, 1001}, k30{30, 1},
    k50{50, 1}, k5994{60000, 1001};

// The start of span k from base, as STEPS makes it; `added` carries the running sum.
double SpanStart(Steps steps, double base, double span, int k, double* added) {
    switch (steps) {
        case Steps::Multiplied: return base + k * span;
        case Steps::Added: {
            const double t = *added;
            *added += span;
            return t;
        }
        case Steps::SampleGrid:
            return base + double(std::llround(k * span * kGridRate)) / kGridRate;
    }
    return base;
}

struct Tally {
    int checked = 0;
    int wrong = 0;
    int black = 0;  // spans that got no frame of the file
    double firstBlack = -1.0;
    int lastShown = -1;
    int distinct = 0;  // frames of the file delivered, each counted once
    std::string firstWrong;
};

// Renders a begun SOURCE at SPANS from BASE for LENGTH seconds and compares each delivered
// frame with the frame the timeline shows at the span's start.
Tally RenderAndCompare(IMediaSampleSource* source, const FrameTimeline& timeline, double base,
                       double length, Spans spans, double frameLength) {
    Tally tally;
    const double span = spans.span > 0 ? spans.span : frameLength;
    double added = base;
    for (int k = 0;; ++k) {
        const double t = SpanStart(spans.steps, base, span, k, &added);
        if (t - base >= length - 1e-9) break;
        const zmtest::Atoms a = zmtest::Pull(source, t, t + span, false);
        if (a.hr != S_OK) {
            ADD_FAILURE() << "GetSamples at " << t << " failed: " << std::hex << a.hr;
            break;
        }
        const int got = a.width == kOutputSize && a.height == kOutputSize &&
                                a.image.size() == std::size_t(kOutputSize * kOutputSize * 3)
                            ? zmtest::PatternNumber(a.image.data(), kOutputSize, kOutputSize)
                            : -2;
        const int want = timeline.ShownAt(t);
        ++tally.checked;
        if (got < 0 && ++tally.black == 1) tally.firstBlack = t;
        if (got != tally.lastShown && got >= 0) ++tally.distinct;
        if (got >= 0) tally.lastShown = got;
        if (!timeline.Allows(got, t)) {
            if (tally.wrong < 8) {
                char line[96];
                std::snprintf(line, sizeof line, " [t=%.6f got %d want %d]", t, got, want);
                tally.firstWrong += line;
            }
            ++tally.wrong;
        }
    }
    return tally;
}

class FrameExactness : public ReaderRegistered {
protected:
    // Makes the clip; its frame times as ffprobe reads them.
    bool MakeClip(const Clip& clip, std::string* path, std::vector<double>* times) {
        *path = dir.Path(clip.file);
        std::string why;
        if (!cli::MakeNumberedVideo(*path, clip.rate, clip.frames, clip.encode, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        *times = cli::FrameTimes(*path);
        EXPECT_EQ(std::size_t(clip.frames), times->size()) << "ffprobe's frame count";
        return times->size() == std::size_t(clip.frames);
    }

    ComPtr<IMediaSampleSource> RenderSourceOn(const std::string& path, double* duration) {
        ComPtr<IMediaObject> file;
        EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
        const std::u16string wide = com::Utf8ToUtf16(path);
        EXPECT_EQ(S_OK, file->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
        ComPtr<IMediaRenderSource> render;
        EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &render));
        EXPECT_EQ(S_OK, render->CreateRenderSource(file.get(), 0, 0.0));
        EXPECT_EQ(S_OK, render->GetMediaDuration(duration));
        ComPtr<IMediaSampleSource> source;
        EXPECT_EQ(S_OK, render.As(&source));
        EXPECT_EQ(S_OK, source->SetImageFormat(kOutputSize, kOutputSize));
        return source;
    }

    // A segment cut from IN to OUT, begun; its duration in *duration.
    ComPtr<IMediaSampleSource> BegunSegment(const std::string& path, double in, double out,
                                            double* duration) {
        ComPtr<IVideoSegment> segment = Segment(path);
        EXPECT_EQ(S_OK, segment->SetEditPoints(3, in, out));
        ComPtr<IMediaObject> object;
        EXPECT_EQ(S_OK, segment.As(&object));
        EXPECT_EQ(S_OK, object->GetMediaDuration(duration));
        ComPtr<IMediaSampleSource> source;
        EXPECT_EQ(S_OK, segment.As(&source));
        EXPECT_EQ(S_OK, source->BeginRender());
        EXPECT_EQ(S_OK, source->SetImageFormat(kOutputSize, kOutputSize));
        return source;
    }
};

}  // namespace

TEST_F(FrameExactness, EverySpanGetsTheFrameShownAtItsStart) {
    struct Row {
        Clip clip;
        Spans whole;    // the whole file through a render source
        Spans trimmed;  // a segment cut from kTrimIn to kTrimOut
    };
    const double kTrimIn = 0.2, kTrimOut = 0.9;
    const Row rows[] = {
        {{"avi mpeg-4 25", "a25.avi", k25, 360, Mpeg4(false)},
         {0.04, Steps::Added},
         {0.1, Steps::Multiplied}},
        {{"avi mpeg-4 59.94", "a5994.avi", k5994, 600, Mpeg4(false)},
         {0, Steps::Added},
         {0.04, Steps::Multiplied}},
        {{"avi mjpeg 29.97", "j2997.avi", k2997, 360, Mjpeg()},
         {1001.0 / 30000, Steps::Added},
         {0.1, Steps::SampleGrid}},
        {{"avi mjpeg 24", "j24.avi", k24, 360, Mjpeg()},
         {0.1, Steps::Multiplied},
         {0, Steps::Added}},
        {{"mov prores 25", "r25.mov", k25, 360, ProRes()},
         {0.1, Steps::Multiplied},
         {0.04, Steps::Added}},
        {{"mp4 h.264 23.976", "h23976.mp4", k23976, 360, H264()},
         {0, Steps::Multiplied},
         {0.04, Steps::Added}},
        {{"mp4 h.264 29.97", "h2997.mp4", k2997, 360, H264()},
         {0.1, Steps::Added},
         {1001.0 / 30000, Steps::SampleGrid}},
        {{"mp4 h.264 50", "h50.mp4", k50, 600, H264()},
         {0.04, Steps::SampleGrid},
         {0, Steps::Added}},
        {{"mov h.264 30", "h30.mov", k30, 360, H264()},
         {0.1, Steps::Multiplied},
         {0, Steps::Added}},
        {{"mov h.264 59.94", "h5994.mov", k5994, 600, H264()},
         {0.04, Steps::Added},
         {0.1, Steps::SampleGrid}},
        {{"mpeg-ps mpeg-2 25", "p25.mpg", k25, 360, Mpeg2Ps()},
         {0.04, Steps::Added},
         {0.1, Steps::Multiplied}},
        {{"mpeg-ps mpeg-2 29.97", "p2997.mpg", k2997, 360, Mpeg2Ps()},
         {1001.0 / 30000, Steps::Added},
         {0.04, Steps::SampleGrid}},
        {{"mpeg-ps mpeg-2 23.976", "p23976.mpg", k23976, 360, Mpeg2Ps()},
         {0.1, Steps::Added},
         {0, Steps::Multiplied}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clip.name);
        std::string path;
        std::vector<double> times;
        if (!MakeClip(row.clip, &path, &times)) continue;
        const double frameLength = 1.0 / row.clip.rate.value();
        const FrameTimeline timeline(times, frameLength);

        double duration = 0.0;
        ComPtr<IMediaSampleSource> whole = RenderSourceOn(path, &duration);
        ASSERT_TRUE(whole);
        ASSERT_EQ(S_OK, whole->BeginRender());
        const Tally a =
            RenderAndCompare(whole.get(), timeline, 0.0, duration, row.whole, frameLength);
        EXPECT_EQ(0, a.wrong) << "whole file, of " << a.checked << ":" << a.firstWrong;
        EXPECT_EQ(S_OK, whole->EndRender());

        double segmentDuration = 0.0;
        ComPtr<IMediaSampleSource> cut = BegunSegment(path, kTrimIn, kTrimOut, &segmentDuration);
        ASSERT_TRUE(cut);
        const Tally b = RenderAndCompare(cut.get(), timeline, kTrimIn * duration, segmentDuration,
                                         row.trimmed, frameLength);
        EXPECT_EQ(0, b.wrong) << "trimmed segment, of " << b.checked << ":" << b.firstWrong;
        EXPECT_EQ(S_OK, cut->EndRender());
        EXPECT_GE(a.checked + b.checked, 300);
    }
}

// What an item reports as its duration is what it plays: ffprobe's frame count within one
// frame, and a cut at the end of the file that shows a frame of the file in every span up to
// its reported end (but for the last frame's length), reaching the file's last frame or the
// one before it.
TEST_F(FrameExactness, ReportedDurationsMatchTheFramesThatPlay) {
    const Clip clips[] = {
        {"avi mpeg-4 25", "a25.avi", k25, 250, Mpeg4(false)},
        {"avi mjpeg 29.97", "j2997.avi", k2997, 250, Mjpeg()},
        {"mp4 h.264 23.976", "h23976.mp4", k23976, 250, H264()},
        {"mov h.264 59.94", "h5994.mov", k5994, 250, H264()},
        {"mkv h.264 50", "h50.mkv", k50, 250, H264()},
        {"mpeg-ps mpeg-2 29.97", "p2997.mpg", k2997, 250, Mpeg2Ps()},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        std::string path;
        std::vector<double> times;
        if (!MakeClip(clip, &path, &times)) continue;
        const double rate = clip.rate.value();
        const FrameTimeline timeline(times, 1.0 / rate);

        double duration = 0.0;
        ComPtr<IMediaSampleSource> whole = RenderSourceOn(path, &duration);
        ASSERT_TRUE(whole);
        EXPECT_NEAR(duration * rate, clip.frames, 1.0 + 1e-6) << duration << " s";

        const double in = 0.9;
        double cutDuration = 0.0;
        ComPtr<IMediaSampleSource> tail = BegunSegment(path, in, 1.0, &cutDuration);
        ASSERT_TRUE(tail);
        EXPECT_NEAR((1.0 - in) * duration, cutDuration, 1e-9);
        const Tally t = RenderAndCompare(tail.get(), timeline, in * duration, cutDuration,
                                         {0, Steps::Multiplied}, 1.0 / rate);
        EXPECT_EQ(0, t.wrong) << t.firstWrong;
        // Within the last frame before the reported end the file may have ended already.
        if (t.black > 0) {
            EXPECT_GE(t.firstBlack, duration - 1.0 / rate)
                << "no frame from there on, of " << duration << " s";
        }
        EXPECT_GE(t.lastShown, clip.frames - 2);
        EXPECT_EQ(S_OK, tail->EndRender());
    }
}

// Frames of irregular length (a Matroska file whose frames last 33, 44, 53 ms and now and
// then a fifth of a second): each span gets the frame its own time stamps put there.
TEST_F(FrameExactness, VariableFrameRateFollowsEachFramesOwnTimes) {
    constexpr int kFrames = 300;
    // Seconds of frame n; the CLI's setpts filter is given the same expression.
    auto pts = [](int n) { return n * 0.033 + 0.02 * (n / 7) + 0.011 * (n / 3) + 0.2 * (n / 50); };
    const std::string expression =
        "settb=1/1000,setpts=(N*0.033+0.02*floor(N/7)+0.011*floor(N/3)+0.2*floor(N/50))/TB";
    std::vector<std::string> encode{"-vf",         expression,       "-fps_mode",
                                    "passthrough", "-enc_time_base", "1/1000"};
    const std::vector<std::string> h264 = H264();
    encode.insert(encode.end(), h264.begin(), h264.end());
    const Clip clip{"mkv h.264 variable rate", "vfr.mkv", k30, kFrames, encode};
    std::string path;
    std::vector<double> times;
    ASSERT_TRUE(MakeClip(clip, &path, &times));
    for (int n = 0; n < kFrames; ++n) ASSERT_NEAR(pts(n), times[n] - times[0], 0.0011) << n;
    // The last frame lasts a frame of the rate the CLI was given.
    const FrameTimeline timeline(times, 1.0 / 30);

    double duration = 0.0;
    ComPtr<IMediaSampleSource> whole = RenderSourceOn(path, &duration);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(timeline.End(), duration, 0.002);
    ASSERT_EQ(S_OK, whole->BeginRender());
    const Tally a =
        RenderAndCompare(whole.get(), timeline, 0.0, duration, {0.01, Steps::Added}, 0.033);
    EXPECT_EQ(0, a.wrong) << "whole file, of " << a.checked << ":" << a.firstWrong;
    EXPECT_EQ(kFrames, a.distinct);  // 10 ms spans see every frame
    EXPECT_EQ(S_OK, whole->EndRender());

    for (const double in : {0.3, 0.61}) {
        SCOPED_TRACE(in);
        double cutDuration = 0.0;
        ComPtr<IMediaSampleSource> cut = BegunSegment(path, in, 0.9, &cutDuration);
        ASSERT_TRUE(cut);
        const Tally b = RenderAndCompare(cut.get(), timeline, in * duration, cutDuration,
                                         {0.04, Steps::SampleGrid}, 0.033);
        EXPECT_EQ(0, b.wrong) << "trimmed segment, of " << b.checked << ":" << b.firstWrong;
        EXPECT_EQ(S_OK, cut->EndRender());
    }
}

// Raw elementary streams and AVI files carry no presentation times: frame n belongs at n frames
// of the stream's rate, whatever the demuxer guesses (for raw streams its guesses put every
// frame after the first one frame late; in AVI an H.264 decoder that reorders frames brings
// each out as many packets late as it reorders). Whole and cut (a seek) through the render
// source and a segment.
TEST_F(FrameExactness, FilesWithoutPresentationTimesPlayFrameByFrameAtTheirRate) {
    const Clip clips[] = {
        {"mpeg-1 es 25",
         "e25.m1v",
         k25,
         300,
         {"-c:v", "mpeg1video", "-bf", "2", "-g", "12", "-q:v", "3", "-f", "mpeg1video"}},
        {"mpeg-2 es 29.97",
         "e2997.m2v",
         k2997,
         300,
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-q:v", "3", "-f", "mpeg2video"}},
        {"avi h.264 b-frames 30", "h30.avi", k30, 300, H264()},
        {"avi mpeg-4 b-frames 25", "m25.avi", k25, 300, Mpeg4(true)},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string path = dir.Path(clip.file);
        std::string why;
        ASSERT_TRUE(cli::MakeNumberedVideo(path, clip.rate, clip.frames, clip.encode, &why)) << why;
        const double frameLength = 1.0 / clip.rate.value();
        std::vector<double> times;
        for (int n = 0; n < clip.frames; ++n) times.push_back(n * frameLength);
        const FrameTimeline timeline(times, frameLength);

        double duration = 0.0;
        ComPtr<IMediaSampleSource> whole = RenderSourceOn(path, &duration);
        ASSERT_TRUE(whole);
        EXPECT_NEAR(duration * clip.rate.value(), clip.frames, 1.0 + 1e-6) << duration << " s";
        ASSERT_EQ(S_OK, whole->BeginRender());
        const Tally a =
            RenderAndCompare(whole.get(), timeline, 0.0, duration, {0, Steps::Added}, frameLength);
        EXPECT_EQ(0, a.wrong) << a.firstWrong;
        EXPECT_GE(a.checked, clip.frames - 1);
        EXPECT_EQ(S_OK, whole->EndRender());

        double cutDuration = 0.0;
        ComPtr<IMediaSampleSource> cut = BegunSegment(path, 0.3, 0.8, &cutDuration);
        ASSERT_TRUE(cut);
        const Tally b = RenderAndCompare(cut.get(), timeline, 0.3 * duration, cutDuration,
                                         {0.04, Steps::Multiplied}, frameLength);
        EXPECT_EQ(0, b.wrong) << b.firstWrong;
        EXPECT_EQ(0, b.black);
        EXPECT_EQ(S_OK, cut->EndRender());
    }
}
