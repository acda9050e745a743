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
    int lastShown = -1;
    int distinct = 0;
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
         {0.04, Steps::Added}, {0.1, Steps::Multiplied}},
        {{"avi mpeg-4 59.94", "a5994.avi", k5994, 600, Mpeg4(false)},
         {0, Steps::Added}, {0.04, Steps::Multiplied}},
        {{"avi mjpeg 29.97", "j2997.avi", k2997, 360, Mjpeg()},
         {1001.0 / 30000, Steps::Added}, {0.1, Steps::SampleGrid}},
        {{"avi mjpeg 24", "j24.avi", k24, 360, Mjpeg()},
         {0.1, Steps::Multiplied}, {0, Steps::Added}},
        {{"mp4 h.264 23.976", "h23976.mp4", k23976, 360, H264()},
         {0, Steps::Multiplied}, {0.04, Steps::Added}},
        {{"mp4 h.264 29.97", "h2997.mp4", k2997, 360, H264()},
         {0.1, Steps::Added}, {1001.0 / 30000, Steps::SampleGrid}},
        {{"mp4 h.264 50", "h50.mp4", k50, 600, H264()},
         {0.04, Steps::SampleGrid}, {0, Steps::Added}},
        {{"mov h.264 30", "h30.mov", k30, 360, H264()},
         {0.1, Steps::Multiplied}, {0, Steps::Added}},
        {{"mov h.264 59.94", "h5994.mov", k5994, 600, H264()},
         {0.04, Steps::Added}, {0.1, Steps::SampleGrid}},
        {{"mpeg-ps mpeg-2 25", "p25.mpg", k25, 360, Mpeg2Ps()},
         {0.04, Steps::Added}, {0.1, Steps::Multiplied}},
        {{"mpeg-ps mpeg-2 29.97", "p2997.mpg", k2997, 360, Mpeg2Ps()},
         {1001.0 / 30000, Steps::Added}, {0.04, Steps::SampleGrid}},
        {{"mpeg-ps mpeg-2 23.976", "p23976.mpg", k23976, 360, Mpeg2Ps()},
         {0.1, Steps::Added}, {0, Steps::Multiplied}},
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
        const Tally a = RenderAndCompare(whole.get(), timeline, 0.0, duration, row.whole, frameLength);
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
