// Cuts in compressed audio: after a seek, and from a trimmed segment's in-point, the samples
// the reader hands out are the samples a continuous decode of the file gives at that position,
// on files made by the ffmpeg command line and compared with its own decode.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"

using com::ComPtr;
using namespace zmtest;

namespace {

constexpr double kCompared = 0.2;  // seconds compared after each cut

// A stereo signal of ordinary loudness: two tones on the left, a third on the right, so an
// offset, a channel swap or a click shows.
std::vector<std::string> Tone(int rate, double seconds) {
    const std::string r = std::to_string(rate);
    return {"-f", "lavfi", "-i",
            "aevalsrc=0.09*sin(2*PI*440*t)+0.035*sin(2*PI*1234*t)|0.11*sin(2*PI*660*t):s=" + r +
                ":d=" + std::to_string(seconds)};
}

struct CutRow {
    const char* name;
    const char* file;
    int rate;
    std::vector<std::string> encode;  // output options after the tone input
    bool video = false;               // a small video stream goes with the audio
    // Samples by which the first sample after a seek may lie beside the position: the half
    // tick of a container that stores times in milliseconds (the samples themselves are still
    // a continuous decode's, with no click).
    int slack = 0;
    // An MP4 track: its length leaves out the encoder's padding after the last sample, which
    // the CLI decodes as audio and the reader does not give out.
    bool trackLength = false;
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

const std::vector<CutRow>& CutRows() {
    static const std::vector<CutRow> rows = {
        {"aac in m4a", "aac.m4a", 44100, {"-c:a", "aac", "-b:a", "128k"}, false, 0, true},
        {"aac in mov with video", "aac.mov", 44100, {"-c:a", "aac", "-b:a", "160k"}, true, 0, true},
        {"aac in mp4 with video", "aac.mp4", 44100, {"-c:a", "aac", "-b:a", "96k"}, true, 0, true},
        {"mp3 in mp4", "mp3.mp4", 44100, {"-c:a", "libmp3lame", "-b:a", "128k"}, false, 0, true},
        {"mp3 file", "tone.mp3", 44100, {"-c:a", "libmp3lame", "-q:a", "4"}},
        {"ac-3 in mkv", "ac3.mkv", 48000, {"-c:a", "ac3", "-b:a", "192k"}},
        {"ac-3 in vob with video", "ac3.vob", 48000, {"-c:a", "ac3", "-b:a", "192k"}, true},
        {"vorbis in ogg", "vorbis.ogg", 44100, {"-c:a", "libvorbis", "-q:a", "4"}},
        {"opus in mkv", "opus.mkv", 48000, {"-c:a", "libopus", "-b:a", "96k"}, false, 24},
        {"opus in ogg", "opus.ogg", 48000, {"-c:a", "libopus", "-b:a", "64k"}},
        {"mp2 in mpeg program stream", "mp2.mpg", 44100, {"-c:a", "mp2", "-b:a", "192k"}, true},
        {"mp2 in avi", "mp2.avi", 48000, {"-c:a", "mp2", "-b:a", "192k"}, true},
    };
    return rows;
}

constexpr double kSeconds = 4.0;

const std::string& CutFile(const CutRow& row) {
    static std::map<std::string, std::string> made;
    static const std::string dir = SuiteDir("audio-cuts");
    auto it = made.find(row.file);
    if (it != made.end()) return it->second;
    std::vector<std::string> args = Tone(row.rate, kSeconds);
    if (row.video) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "testsrc=size=160x128:rate=25:d=" + std::to_string(kSeconds)});
        const std::string ext = std::string(row.file).substr(std::string(row.file).rfind('.'));
        if (ext == ".vob" || ext == ".mpg")
            args.insert(args.end(), {"-c:v", ext == ".vob" ? "mpeg2video" : "mpeg1video"});
        else
            args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5"});
    }
    args.insert(args.end(), row.encode.begin(), row.encode.end());
    const std::string path = dir + "/" + row.file;
    args.push_back(path);
    std::string why;
    if (!cli::Ffmpeg(args, &why)) ADD_FAILURE() << row.name << ": " << why;
    return made[row.file] = path;
}

// Interleaved 16-bit samples from the reader's current position until SECONDS have been read
// or the stream ends; START receives the time of the first.
std::vector<std::int16_t> ReadAudio(IMediaReader* r, int channels, int rate, double seconds,
                                    double* start) {
    std::vector<std::int16_t> pcm;
    const std::size_t want = static_cast<std::size_t>(std::ceil(seconds * rate)) * channels;
    bool first = true;
    while (pcm.size() < want) {
        const Sample s = ReadNext(r, kAudio);
        if (s.hr == kEnd) break;
        if (s.hr != S_OK) {
            ADD_FAILURE() << "ReadSample failed: " << std::hex << s.hr;
            break;
        }
        if (first) *start = s.start;
        first = false;
        const std::size_t n = s.bytes.size() / 2;
        const std::size_t at = pcm.size();
        pcm.resize(at + n);
        std::memcpy(pcm.data() + at, s.bytes.data(), n * 2);
    }
    if (pcm.size() > want) pcm.resize(want);
    return pcm;
}

// The largest difference between GOT and REF from sample frame AT of REF on, over GOT's length
// (a REF too short counts as a difference of 65536).
int MaxError(const std::vector<std::int16_t>& ref, std::size_t at,
             const std::vector<std::int16_t>& got) {
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int e = at + i < ref.size() ? std::abs(int(ref[at + i]) - int(got[i])) : 65536;
        worst = std::max(worst, e);
    }
    return worst;
}

// The smallest MaxError of GOT against REF at sample frames FIRST - SLACK ... FIRST + SLACK.
int MaxErrorNear(const std::vector<std::int16_t>& ref, std::int64_t first, int slack, int channels,
                 const std::vector<std::int16_t>& got) {
    int best = 65536;
    for (std::int64_t at = std::max<std::int64_t>(0, first - slack); at <= first + slack; ++at)
        best = std::min(best, MaxError(ref, static_cast<std::size_t>(at) * channels, got));
    return best;
}

class AudioCut : public ::testing::TestWithParam<CutRow> {};

TEST_P(AudioCut, SamplesAfterASeekEqualAContinuousDecode) {
    const CutRow& row = GetParam();
    const std::string& path = CutFile(row);
    const std::vector<std::int16_t> ref = cli::DecodePcm(path);
    ASSERT_GT(ref.size(), std::size_t(row.rate));
    ComPtr<IMediaReader> r = NewReader();
    ASSERT_EQ(S_OK, OpenPath(r.get(), path));
    int channels = 0, rate = 0, bits = 0;
    ASSERT_EQ(S_OK, r->GetAudioFormat(&channels, &rate, &bits));
    ASSERT_EQ(2, channels);
    ASSERT_EQ(row.rate, rate);
    ASSERT_EQ(S_OK, r->StartReading());

    // Read from the start, the reader is the CLI's decode; its first sample is the time origin
    // of the CLI's output.
    double origin = 0.0;
    const std::vector<std::int16_t> whole = ReadAudio(r.get(), channels, rate, 60.0, &origin);
    // Every sample the CLI decodes (of an MP4 track, up to its end: less than a frame short).
    if (row.trackLength) {
        ASSERT_LE(whole.size(), ref.size());
        EXPECT_LT(ref.size() - whole.size(), std::size_t(2048) * channels);
        EXPECT_EQ(std::size_t(std::llround(kSeconds * rate)) * channels, whole.size());
    } else {
        ASSERT_EQ(ref.size(), whole.size());
    }
    EXPECT_LE(MaxError(ref, 0, whole), 1);

    for (double position : {1.0, 0.37, 2.5013, 1.7, 3.1, 0.05}) {
        SCOPED_TRACE(position);
        ASSERT_EQ(S_OK, r->SeekTo(position));
        double start = 0.0;
        const std::vector<std::int16_t> cut = ReadAudio(r.get(), channels, rate, kCompared, &start);
        ASSERT_EQ(std::size_t(std::ceil(kCompared * rate)) * channels, cut.size());
        // The first sample given out is the one at the position.
        EXPECT_LE(start, position + 1e-9);
        EXPECT_GT(start, position - 1.0 / rate);
        const std::int64_t first = std::llround((start - origin) * rate);
        EXPECT_LE(MaxErrorNear(ref, first, row.slack, channels, cut), 1) << "at sample " << first;
    }
}

// The audio a video segment trimmed at editIn delivers from its in-point, through the render
// source, span by span as a host pulls it (the sources are at the output rate, 44.1 kHz
// stereo, so no resampling enters).
TEST(AudioCutSegment, ATrimmedSegmentStartsWithAContinuousDecodesSamples) {
    for (const CutRow& row : CutRows()) {
        if (!row.video || row.rate != 44100) continue;
        SCOPED_TRACE(row.name);
        const std::string& path = CutFile(row);
        const std::vector<std::int16_t> ref = cli::DecodePcm(path);
        // Where the reader's time line puts the CLI's first sample.
        double origin = 0.0, duration = 0.0;
        {
            ComPtr<IMediaReader> r = NewReader();
            ASSERT_EQ(S_OK, OpenPath(r.get(), path));
            ASSERT_EQ(S_OK, r->GetDuration(&duration));
            ASSERT_EQ(S_OK, r->StartReading());
            ReadAudio(r.get(), 2, row.rate, 0.01, &origin);
        }
        TempRegistry registry;
        auto reg =
            reinterpret_cast<HRESULT (*)()>(dlsym(ReaderModule::Get().handle, "DllRegisterServer"));
        ASSERT_NE(nullptr, reg);
        ASSERT_EQ(S_OK, reg());
        for (double editIn : {0.25, 0.4137, 0.7}) {
            SCOPED_TRACE(editIn);
            ComPtr<IVideoSegment> segment;
            ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_VideoSegment, &segment));
            const std::u16string wide = com::Utf8ToUtf16(path);
            ASSERT_EQ(S_OK, segment->CreateFromFile(const_cast<BSTR>(wide.c_str())));
            ASSERT_EQ(S_OK, segment->SetEditPoints(1, editIn, 1.0));
            ComPtr<IMediaSampleSource> source;
            ASSERT_EQ(S_OK, segment.As(&source));
            ASSERT_EQ(S_OK, source->BeginRender());
            const double in = editIn * duration;
            std::vector<std::int16_t> got;
            for (int k = 0; k < 2; ++k) {
                IUnknown* image = nullptr;
                IUnknown* audio = nullptr;
                ASSERT_EQ(S_OK,
                          source->GetSamples(&image, &audio, in + 0.1 * k, in + 0.1 * (k + 1)));
                if (image) image->Release();
                ComPtr<IMediaAtom> atom;
                ASSERT_EQ(S_OK, ComPtr<IUnknown>::Adopt(audio).As(&atom));
                void* bits = nullptr;
                LONG size = 0;
                ASSERT_EQ(S_OK, atom->GetBits(&bits, &size, nullptr));
                ASSERT_EQ(17640, size);
                const auto* pcm = static_cast<const std::int16_t*>(bits);
                got.insert(got.end(), pcm, pcm + size / 2);
            }
            EXPECT_EQ(S_OK, source->EndRender());
            // The render source starts on the sample nearest the span's start, which container
            // times rounded to 90 kHz can put one sample either side.
            const std::int64_t first = std::llround((in - origin) * row.rate);
            EXPECT_LE(MaxErrorNear(ref, first, std::max(row.slack, 1), 2, got), 1)
                << "at sample " << first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioCut, ::testing::ValuesIn(CutRows()), [](const auto& info) {
    std::string n = info.param.file;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
