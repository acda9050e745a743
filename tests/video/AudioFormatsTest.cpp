// Reader audio of any rate, channel count and width reaches the output format at the right
// speed and with the right channels: through the shaper alone, and through a render source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/video/FakeMedia.h"
#include "video/MediaRenderSource.h"
#include "video/ReaderAudioShaper.h"

using com::ComPtr;

namespace {

constexpr double kTone = 1000.0;
constexpr double kPi = 3.14159265358979323846;

// seconds of 16-bit PCM: a 1 kHz tone at half scale on the first channel, silence elsewhere.
std::vector<unsigned char> Tone(int channels, int rate, double seconds,
                                std::int64_t firstFrame = 0) {
    const std::size_t frames = std::size_t(std::llround(seconds * rate));
    std::vector<unsigned char> out(frames * channels * 2, 0);
    for (std::size_t i = 0; i < frames; ++i) {
        // firstFrame moves the phase along, so a block starting at frame 2400 carries on where a
        // 2400-frame block ended instead of starting the sine anew.
        const double v =
            16000.0 * std::sin(2 * kPi * kTone * double(firstFrame + std::int64_t(i)) / rate);
        const std::int16_t s = std::int16_t(std::lround(v));
        std::memcpy(&out[i * channels * 2], &s, 2);
    }
    return out;
}

// Channel c of 16-bit interleaved PCM.
std::vector<double> Channel(const std::vector<unsigned char>& pcm, int channels, int c) {
    std::vector<double> v;
    // Steps one frame at a time: channel 1 of stereo is read at bytes 2, 6, 10 and so on. A sample
    // cut off at the end is left out.
    for (std::size_t at = std::size_t(c) * 2; at + 2 <= pcm.size();
         at += std::size_t(channels) * 2) {
        std::int16_t s;
        std::memcpy(&s, &pcm[at], 2);
        v.push_back(s);
    }
    return v;
}

// Counts rises through zero, one per cycle, and scales by the length: 1000 rises in 44100 samples
// at 44100 Hz give 1000 Hz. An empty list gives NaN, which fails the EXPECT_NEAR of the callers.
double Frequency(const std::vector<double>& v, int rate) {
    int rising = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0) ++rising;
    return double(rising) * rate / double(v.size());
}

// In 16-bit sample units. The frequency alone would accept a very faint tone, so the tests also
// ask for a peak above 4000, a quarter of the input's 16000; averaging the tone with one silent
// channel would still leave 8000.
double Peak(const std::vector<double>& v) {
    double p = 0;
    for (double x : v) p = std::max(p, std::fabs(x));
    return p;
}

struct FormatRow {
    const char* name;
    zm::PcmFormat reader;
    zm::PcmFormat output;
};

// Each format is channels, rate, bits. The rows cover rates going up, down and unchanged, and
// channels being added, dropped and kept.
const FormatRow kRows[] = {
    {"48000 stereo to the default", {2, 48000, 16}, {2, 44100, 16}},
    {"32000 stereo to the default", {2, 32000, 16}, {2, 44100, 16}},
    {"48000 six channels to the default", {6, 48000, 16}, {2, 44100, 16}},
    {"44100 stereo to 48000 mono", {2, 44100, 16}, {1, 48000, 16}},
    {"22050 mono to the default", {1, 22050, 16}, {2, 44100, 16}},
    {"44100 mono to the default", {1, 44100, 16}, {2, 44100, 16}},
    {"11025 mono to 22050 stereo", {1, 11025, 16}, {2, 22050, 16}},
};

}  // namespace

TEST(ReaderAudioShaper, EveryFormatComesOutAtTheRightSpeedOnTheRightChannel) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        zm::ReaderAudioShaper shaper;
        ASSERT_EQ(S_OK, shaper.Open(row.reader, row.output));
        std::vector<unsigned char> out;
        // One second, handed over in uneven blocks as a reader does.
        const auto in = Tone(row.reader.channels, row.reader.sampleRate, 1.0);
        const std::size_t frameBytes = std::size_t(row.reader.BlockAlign());
        std::size_t at = 0;
        for (std::size_t n = 0; at < in.size(); ++n) {
            // Blocks run to 331, 428, 525, 622 and 719 frames in turn, and the last one takes what
            // is left. They hold whole frames, so no frame is split between two calls.
            const std::size_t take = std::min(in.size() - at, frameBytes * (331 + 97 * (n % 5)));
            zm::TaskBlock block = zm::TaskBlock::Allocate(take);
            std::memcpy(block.data(), &in[at], take);
            at += take;
            zm::TaskBlock shaped;
            ASSERT_EQ(S_OK, shaper.Shape(std::move(block), &shaped));
            ASSERT_EQ(0u, shaped.size() % std::size_t(row.output.BlockAlign()));
            out.insert(out.end(), shaped.data(), shaped.data() + shaped.size());
        }
        // A resampler holds back a few milliseconds until the input ends.
        zm::TaskBlock tail;
        ASSERT_EQ(S_OK, shaper.Flush(&tail));
        out.insert(out.end(), tail.data(), tail.data() + tail.size());
        const std::size_t frames = out.size() / std::size_t(row.output.BlockAlign());
        // The tolerance is 2 ms, about 88 frames at 44100 Hz.
        EXPECT_NEAR(double(row.output.sampleRate), double(frames), row.output.sampleRate * 0.002);
        const auto first = Channel(out, row.output.channels, 0);
        // Samples passed on at the wrong rate would show here: 48000 Hz audio treated as 44100 Hz
        // gives 918.75 Hz, far outside the 10 Hz allowed.
        EXPECT_NEAR(kTone, Frequency(first, row.output.sampleRate), 10.0);
        EXPECT_GT(Peak(first), 4000.0);
    }
}

TEST(ReaderAudioShaper, UnusableFormatsAreRefused) {
    // One shaper takes all four bad formats, so the last check also shows that refused calls leave
    // it closed.
    zm::ReaderAudioShaper shaper;
    EXPECT_EQ(MEDIA_E_AUDIOCONVERT, shaper.Open({0, 44100, 16}, {2, 44100, 16}));
    EXPECT_EQ(MEDIA_E_AUDIOCONVERT, shaper.Open({2, 44100, 16}, {2, 0, 16}));
    EXPECT_EQ(MEDIA_E_AUDIOCONVERT, shaper.Open({2, 44100, 12}, {2, 44100, 16}));
    EXPECT_EQ(MEDIA_E_AUDIOCONVERT, shaper.Open({2, 44100, 16}, {-1, 44100, 16}));
    EXPECT_FALSE(shaper.IsOpen());
}

namespace {

// The creator takes no context argument, so the test passes its reader through this pointer. It
// owns nothing and must be set before the creator is called.
zmtest::FakeMediaReader* g_reader = nullptr;
HRESULT CreateFakeReader(IMediaReader** out) noexcept {
    g_reader->AddRef();
    *out = g_reader;
    return S_OK;
}

}  // namespace

TEST(RenderSourceAudio, ATenthOfASecondIsATenthOfASecondInEveryOutputFormat) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // Declared outside the inner block so that the reader and the object outlive the ComPtrs
        // to the render source, which let go at that block's end.
        zmtest::FakeMediaReader reader;
        zmtest::FakeMediaObject object;
        reader.hasVideo = false;
        reader.channels = row.reader.channels;
        reader.rate = row.reader.sampleRate;
        reader.bits = row.reader.bitsPerSample;
        // Two seconds in chunks of 0.05 s.
        const int chunkFrames = row.reader.sampleRate / 20;
        // Forty chunks of 0.05 s end at 2.0 s, past the 1.5 s requested below, so the requests
        // stay within the audio supplied.
        for (int k = 0; k < 40; ++k)
            reader.audio.push_back({Tone(row.reader.channels, row.reader.sampleRate, 0.05,
                                         std::int64_t(k) * chunkFrames),
                                    0.05 * k, 0.05 * (k + 1)});
        g_reader = &reader;
        zm::SetMediaReaderCreator(&CreateFakeReader);
        {
            ComPtr<IMediaRenderSource> rs;
            ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaRenderSource, &rs));
            ASSERT_EQ(S_OK, rs->CreateRenderSource(static_cast<IMediaObject*>(&object), 0, 0.0));
            ComPtr<IMediaSampleSource> source;
            ASSERT_EQ(S_OK, rs.As(&source));
            ASSERT_EQ(S_OK, source->BeginRender());
            // As a video segment does: the host's format arrives after the pass began.
            ASSERT_EQ(S_OK, source->SetAudioFormat(row.output.channels, row.output.sampleRate,
                                                   row.output.bitsPerSample));
            std::vector<unsigned char> out;
            // A tenth of a second in whole frames: 44100 Hz stereo gives 4410 frames of 4 bytes,
            // 17640 bytes. GetSamples must return exactly this size each time, with no tolerance
            // for samples a resampler holds back.
            const std::size_t stepBytes =
                std::size_t(row.output.sampleRate / 10) * std::size_t(row.output.BlockAlign());
            for (int i = 0; i < 15; ++i) {
                IUnknown* image = nullptr;
                IUnknown* audio = nullptr;
                ASSERT_EQ(S_OK, source->GetSamples(&image, &audio, 0.1 * i, 0.1 * (i + 1)));
                ASSERT_NE(nullptr, audio);
                ComPtr<IMediaAtom> atom;
                ASSERT_EQ(S_OK, com::QueryTo(audio, &atom));
                void* p = nullptr;
                LONG size = 0;
                atom->GetBits(&p, &size, nullptr);
                ASSERT_EQ(LONG(stepBytes), size);
                out.insert(out.end(), static_cast<unsigned char*>(p),
                           static_cast<unsigned char*>(p) + size);
                // Gives back the reference GetSamples handed out, after the bytes have been copied
                // from the atom.
                audio->Release();
            }
            EXPECT_EQ(S_OK, source->EndRender());
            // The middle second, away from the resampler's run-in.
            const auto first = Channel(out, row.output.channels, 0);
            // Takes 0.2 s to 1.2 s of the 1.5 s collected: at 44100 Hz, frames 8820 up to 52920,
            // exactly 44100 samples.
            const std::vector<double> middle(first.begin() + row.output.sampleRate / 5,
                                             first.begin() + row.output.sampleRate * 6 / 5);
            EXPECT_NEAR(kTone, Frequency(middle, row.output.sampleRate), 10.0);
            EXPECT_GT(Peak(middle), 4000.0);
        }
        // The reader is destroyed when this pass ends and g_reader would then point at nothing
        // valid, so the creator that uses it must be removed first.
        zm::SetMediaReaderCreator(nullptr);
    }
}
