// Durations of files whose header gives none, or one that counts what the decoder drops:
// MPEG elementary and program streams, MPEG audio with and without gapless information. The
// duration the reader (and the render source and video segment over it) reports is what it
// delivers, and what the ffmpeg command line decodes from the same file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"

using com::ComPtr;
using namespace zmtest;

namespace {

struct DurationRow {
    const char* name;
    const char* file;
    cli::Rate rate;  // of the numbered video; 0 frames: an audio file
    int frames;
    double audioSeconds;  // 0: no audio
    std::vector<std::string> encode;
    bool elementary = false;  // a raw video stream: no container, no time stamps
    // The container's track length leaves out the encoder's padding, which the CLI decodes
    // (MP4): the reader delivers the track, which is what the encoder was given.
    bool trackLength = false;
};

void PrintTo(const DurationRow& row, std::ostream* os) { *os << row.name; }

const std::vector<DurationRow>& DurationRows() {
    static const std::vector<DurationRow> rows = {
        {"mpeg-1 elementary stream",
         "es.m1v",
         {25, 1},
         200,
         0,
         {"-c:v", "mpeg1video", "-q:v", "4", "-f", "mpeg1video"},
         true},
        {"mpeg-1 elementary stream with b-frames",
         "esb.m1v",
         {25, 1},
         180,
         0,
         {"-c:v", "mpeg1video", "-bf", "2", "-g", "12", "-f", "mpeg1video"},
         true},
        {"mpeg-2 elementary stream at 29.97",
         "es.m2v",
         {30000, 1001},
         240,
         0,
         {"-c:v", "mpeg2video", "-bf", "2", "-f", "mpeg2video"},
         true},
        {"mpeg-1 program stream, video only",
         "video.mpg",
         {25, 1},
         150,
         0,
         {"-c:v", "mpeg1video", "-f", "mpeg"}},
        {"mpeg-1 program stream with mp2",
         "av.mpg",
         {25, 1},
         250,
         10.0,
         {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}},
        {"mpeg-2 program stream (vob) with ac-3, b-frames",
         "av.vob",
         {30000, 1001},
         300,
         10.0,
         {"-c:v", "mpeg2video", "-bf", "2", "-c:a", "ac3", "-f", "vob"}},
        {"mpeg-2 program stream (vob), audio shorter",
         "short.vob",
         {25, 1},
         125,
         3.0,
         {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}},
        {"mp3 with gapless information",
         "gapless.mp3",
         {25, 1},
         0,
         5.0,
         {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"vbr mp3 with gapless information",
         "gaplessvbr.mp3",
         {25, 1},
         0,
         3.3,
         {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"mp3 without gapless information",
         "plain.mp3",
         {25, 1},
         0,
         5.0,
         {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
        {"vbr mp3 without gapless information",
         "plainvbr.mp3",
         {25, 1},
         0,
         4.2,
         {"-c:a", "libmp3lame", "-q:a", "1", "-write_xing", "0"}},
        {"aac in m4a", "aac.m4a", {25, 1}, 0, 3.7, {"-c:a", "aac", "-b:a", "128k"}, false, true},
        {"aac in mov with video",
         "aac.mov",
         {25, 1},
         90,
         3.6,
         {"-c:v", "mpeg4", "-c:a", "aac"},
         false,
         true},
    };
    return rows;
}

// A varying signal, so VBR frames vary in size.
std::vector<std::string> Music(double seconds) {
    return {"-f", "lavfi", "-i",
            "aevalsrc=0.2*sin(2*PI*(300+200*sin(t))*t)*(0.5+0.5*sin(3*t))|0.1*sin(2*PI*700*t):s="
            "44100:d=" +
                std::to_string(seconds)};
}

const std::string& DurationFile(const DurationRow& row) {
    static std::map<std::string, std::string> made;
    static const std::string dir = SuiteDir("durations");
    auto it = made.find(row.file);
    if (it != made.end()) return it->second;
    const std::string path = dir + "/" + row.file;
    std::string why;
    bool ok = false;
    if (row.frames > 0) {
        std::vector<std::string> encode;
        if (row.audioSeconds > 0) encode = Music(row.audioSeconds);
        encode.insert(encode.end(), row.encode.begin(), row.encode.end());
        ok = cli::MakeNumberedVideo(path, row.rate, row.frames, encode, &why);
    } else {
        std::vector<std::string> args = Music(row.audioSeconds);
        args.insert(args.end(), row.encode.begin(), row.encode.end());
        args.push_back(path);
        ok = cli::Ffmpeg(args, &why);
    }
    if (!ok) ADD_FAILURE() << row.name << ": " << why;
    return made[row.file] = path;
}

// The number of video frames the CLI decodes.
int CliFrames(const std::string& path) {
    const cli::RunResult r =
        cli::Run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    return r.status == 0 ? std::atoi(std::string(r.out.begin(), r.out.end()).c_str()) : -1;
}

struct Delivered {
    int frames = 0;
    int lastFrame = -1;  // the number the last frame carries
    double videoEnd = 0.0;
    std::int64_t samples = 0;
    double audioEnd = 0.0;
};

Delivered ReadEverything(IMediaReader* r, int width, int height) {
    Delivered d;
    for (;;) {
        const Sample s = ReadNext(r, kVideo);
        if (s.hr != S_OK) break;
        ++d.frames;
        d.lastFrame = PatternNumber(s.bytes.data(), width, height);
        d.videoEnd = s.end;
    }
    int channels = 0, rate = 0, bits = 0;
    if (r->GetAudioFormat(&channels, &rate, &bits) != S_OK) return d;
    for (;;) {
        const Sample s = ReadNext(r, kAudio);
        if (s.hr != S_OK) {
            EXPECT_EQ(kEnd, s.hr);
            break;
        }
        d.samples += static_cast<std::int64_t>(s.bytes.size()) / (2 * channels);
        d.audioEnd = s.end;
    }
    return d;
}

class Duration : public ::testing::TestWithParam<DurationRow> {};

TEST_P(Duration, TheReaderReportsWhatItDeliversAndTheCliDecodes) {
    const DurationRow& row = GetParam();
    const std::string& path = DurationFile(row);
    ComPtr<IMediaReader> r = NewReader();
    ASSERT_EQ(S_OK, OpenPath(r.get(), path));
    double duration = 0.0;
    ASSERT_EQ(S_OK, r->GetDuration(&duration));
    ASSERT_EQ(S_OK, r->StartReading());
    int width = 0, height = 0, depth = 0;
    const bool video = r->GetVideoFormat(&width, &height, &depth) == S_OK;
    ASSERT_EQ(row.frames > 0, video);
    const Delivered d = ReadEverything(r.get(), width, height);
    int channels = 0, rate = 0, bits = 0;
    const bool audio = r->GetAudioFormat(&channels, &rate, &bits) == S_OK;
    ASSERT_EQ(row.audioSeconds > 0, audio);

    if (video) {
        const double period = 1.0 / row.rate.value();
        EXPECT_EQ(row.frames, CliFrames(path));
        EXPECT_EQ(row.frames, d.frames);
        EXPECT_EQ(row.frames - 1, d.lastFrame);
        // The duration reaches the end of the last sample or frame delivered, within a frame,
        // and covers every frame.
        EXPECT_NEAR(std::max(d.videoEnd, d.audioEnd), duration, period + 1e-6);
        EXPECT_GE(duration + period + 1e-6, row.frames * period);
    }
    if (audio) {
        const std::vector<std::int16_t> pcm = cli::DecodePcm(path);
        const std::int64_t cliSamples = static_cast<std::int64_t>(pcm.size()) / channels;
        if (row.trackLength) {
            EXPECT_EQ(std::llround(row.audioSeconds * rate), d.samples);
            EXPECT_GE(cliSamples, d.samples);
            EXPECT_LT(cliSamples - d.samples, 2048);  // less than one frame of padding
        } else {
            EXPECT_EQ(cliSamples, d.samples);
        }
        if (!video) {
            // An audio file's duration is its samples, to the sample.
            EXPECT_NEAR(static_cast<double>(d.samples) / rate, duration, 1.0 / rate);
            EXPECT_NEAR(d.audioEnd, duration, 1.0 / rate);
            // What the encoder was given (an encoder without gapless information adds its
            // delay and padding, which then decode as samples).
            EXPECT_GE(static_cast<double>(d.samples) / rate, row.audioSeconds - 1.0 / rate);
        }
    }
}

// The render source and the video segment take the reader's duration: a trimmed segment of an
// elementary or program stream lasts its share of the whole, and its last span shows the last
// frame.
TEST(DurationThroughItems, RenderSourceAndSegmentUseTheDeliveredDuration) {
    TempRegistry registry;
    auto reg =
        reinterpret_cast<HRESULT (*)()>(dlsym(ReaderModule::Get().handle, "DllRegisterServer"));
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(S_OK, reg());
    for (const DurationRow& row : DurationRows()) {
        SCOPED_TRACE(row.name);
        const std::string& path = DurationFile(row);
        const std::u16string wide = com::Utf8ToUtf16(path);
        double readerDuration = 0.0;
        {
            ComPtr<IMediaReader> r = NewReader();
            ASSERT_EQ(S_OK, OpenPath(r.get(), path));
            ASSERT_EQ(S_OK, r->GetDuration(&readerDuration));
        }
        ComPtr<IMediaObject> item;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, &item));
        ASSERT_EQ(S_OK, item->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
        ComPtr<IMediaRenderSource> render;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &render));
        ASSERT_EQ(S_OK, render->CreateRenderSource(item.get(), 0, 0.0));
        double duration = 0.0;
        ASSERT_EQ(S_OK, render->GetMediaDuration(&duration));
        EXPECT_DOUBLE_EQ(readerDuration, duration);
        // The span checks need frames whose times are the stream's own: the reader's time
        // stamps for raw elementary streams leave a frame's gap after the first frame.
        if (row.frames == 0 || row.elementary) continue;

        ComPtr<IVideoSegment> segment;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_VideoSegment, &segment));
        ASSERT_EQ(S_OK, segment->CreateFromFile(const_cast<BSTR>(wide.c_str())));
        ASSERT_EQ(S_OK, segment->SetEditPoints(3, 0.5, 1.0));
        ComPtr<IMediaObject> segmentObject;
        ASSERT_EQ(S_OK, segment.As(&segmentObject));
        double segmentDuration = 0.0;
        ASSERT_EQ(S_OK, segmentObject->GetMediaDuration(&segmentDuration));
        EXPECT_NEAR(0.5 * readerDuration, segmentDuration, 1e-9);
        ComPtr<IMediaSampleSource> source;
        ASSERT_EQ(S_OK, segment.As(&source));
        ASSERT_EQ(S_OK, source->BeginRender());
        ASSERT_EQ(S_OK, source->SetImageFormat(160, 128));
        // The span that ends where the segment ends shows the file's last frame.
        const double period = 1.0 / row.rate.value();
        const double last = readerDuration - 0.5 * period;
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        ASSERT_EQ(S_OK, source->GetSamples(&image, &audio, last, last + 0.5 * period));
        if (audio) audio->Release();
        ComPtr<IMediaAtom> atom;
        ASSERT_EQ(S_OK, ComPtr<IUnknown>::Adopt(image).As(&atom));
        void* bits = nullptr;
        LONG size = 0;
        ASSERT_EQ(S_OK, atom->GetBits(&bits, &size, nullptr));
        ASSERT_EQ(160 * 128 * 3, size);
        EXPECT_EQ(row.frames - 1, PatternNumber(static_cast<const std::uint8_t*>(bits), 160, 128));
        EXPECT_EQ(S_OK, source->EndRender());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Duration, ::testing::ValuesIn(DurationRows()),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
