// The audio converter: every encoding converts, contiguous spans join exactly, and a stream
// restarted anywhere gives the frames a conversion from the start gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/AudioConverter.h"
#include "platform/writers/AudioEncoder.h"
#include "tests/support/AudioFixtures.h"

using platform::WavEncoding;
using zmtest::WavContents;

namespace {

WavContents MakeWav(const zmtest::TempDir& dir, WavEncoding e, int channels, int rate,
                    double seconds) {
    const std::string path = dir.Path(std::string(platform::WavEncodingName(e)) + ".wav");
    EXPECT_TRUE(platform::WriteWavFile(path, e, channels, rate,
                                       zmtest::TestSignal(channels, rate, seconds)));
    return zmtest::ReadWav(path);
}

struct Continuity {
    const char* name;
    WavEncoding encoding;
    int channels, rate;
    int outChannels, outRate, outBits;
};

const Continuity kContinuityRows[] = {
    {"16-bit stereo to mono", WavEncoding::Pcm16, 2, 44100, 1, 44100, 16},
    {"24-bit mono to 16-bit stereo", WavEncoding::Pcm24, 1, 48000, 2, 48000, 16},
    {"float 6 channels to stereo", WavEncoding::Float32, 6, 44100, 2, 44100, 16},
    {"8-bit to 32-bit", WavEncoding::Pcm8, 1, 22050, 1, 22050, 32},
    {"IMA ADPCM stereo to 24-bit mono", WavEncoding::ImaAdpcm, 2, 44100, 1, 44100, 24},
    {"48000 to 44100", WavEncoding::Pcm16, 2, 48000, 2, 44100, 16},
    {"22050 to 44100", WavEncoding::Pcm16, 1, 22050, 2, 44100, 16},
    {"8000 to 48000", WavEncoding::MuLaw, 1, 8000, 1, 48000, 16},
};

platform::WAVEFORMATEX OutputOf(const Continuity& row) {
    return platform::MakePcmFormat(std::uint16_t(row.outChannels), std::uint32_t(row.outRate),
                                   std::uint16_t(row.outBits));
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
    at = std::min(at, v.size());
    n = std::min(n, v.size() - at);
    return {v.begin() + static_cast<std::ptrdiff_t>(at),
            v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

}  // namespace

// Converting a stream 0.1 s at a time gives exactly the bytes of converting it in one piece,
// resampled or not: the resampler carries its state across the joins.
TEST(AudioConverter, ContiguousSpansMatchOnePieceConversion) {
    zmtest::TempDir dir;
    for (const auto& row : kContinuityRows) {
        SCOPED_TRACE(row.name);
        const WavContents w = MakeWav(dir, row.encoding, row.channels, row.rate, 1.5);
        const platform::WAVEFORMATEX dst = OutputOf(row);
        const auto whole = zmtest::ConvertWhole(w, dst);
        const auto spans = zmtest::ConvertSpans(w, dst, 0.0, 1.5, 0.1);
        ASSERT_EQ(spans.size(), zmtest::FrameAt(1.5, dst.nSamplesPerSec) * dst.nBlockAlign);
        ASSERT_GE(whole.size(), spans.size() * 9 / 10);
        EXPECT_EQ(Slice(whole, 0, spans.size()), Slice(spans, 0, whole.size()));
    }
}

// A stream restarted in the middle delivers the frames of a conversion from the start:
// identical without rate change, within -80 dB of the signal with one.
TEST(AudioConverter, RestartedStreamMatchesConversionFromStart) {
    zmtest::TempDir dir;
    for (const auto& row : kContinuityRows) {
        SCOPED_TRACE(row.name);
        const WavContents w = MakeWav(dir, row.encoding, row.channels, row.rate, 1.5);
        const platform::WAVEFORMATEX dst = OutputOf(row);
        const auto whole = zmtest::ConvertWhole(w, dst);
        const auto late = zmtest::ConvertSpans(w, dst, 0.7333, 1.2, 0.1);
        const std::size_t at = zmtest::FrameAt(0.7333, dst.nSamplesPerSec) * dst.nBlockAlign;
        const auto ref = Slice(whole, at, late.size());
        ASSERT_EQ(ref.size(), late.size());
        if (row.rate == row.outRate)
            EXPECT_EQ(ref, late);
        else
            EXPECT_LE(zmtest::DifferenceDb(ref, late), -80.0);
    }
}

namespace {

// A 440 Hz tone at half scale in every channel.
std::vector<float> Tone(int channels, int rate, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> s(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * std::size_t(channels) + std::size_t(c)] =
                static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
    return s;
}

// The best normalised correlation of the first channel of a 16-bit block with the tone at
// the block's rate, over lags of up to 2 ms (speech codecs delay a little).
double ToneCorrelation(const std::vector<std::uint8_t>& pcm, int channels, int rate) {
    // Only the tone's 0.2 s: a codec may pad its last block with silence.
    const std::size_t frames =
        std::min(pcm.size() / (2 * std::size_t(channels)), std::size_t(0.19 * rate));
    double best = -1;
    const int maxLag = rate / 500;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = std::size_t(rate) / 20; i + std::size_t(lag) < frames; ++i) {
            std::int16_t v;
            std::memcpy(&v, pcm.data() + 2 * ((i + std::size_t(lag)) * std::size_t(channels)), 2);
            const double y = std::sin(2 * M_PI * 440.0 * double(i) / rate);
            xy += v * y;
            xx += double(v) * v;
            yy += y * y;
        }
        if (xx > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

}  // namespace

// Every encoding, at every channel count and rate it can be written in, converts to the two
// usual output formats and still carries its tone.
TEST(AudioConverter, EveryEncodingConvertsToTheOutputFormats) {
    const WavEncoding encodings[] = {
        WavEncoding::Pcm8,         WavEncoding::Pcm16,   WavEncoding::Pcm24,
        WavEncoding::Pcm32,        WavEncoding::Float32, WavEncoding::Float64,
        WavEncoding::Extensible16, WavEncoding::MuLaw,   WavEncoding::ALaw,
        WavEncoding::ImaAdpcm,     WavEncoding::MsAdpcm, WavEncoding::Gsm610};
    const int channelCounts[] = {1, 2, 6};
    const int rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    const platform::WAVEFORMATEX outputs[] = {platform::MakePcmFormat(2, 44100, 16),
                                              platform::MakePcmFormat(1, 48000, 16)};
    zmtest::TempDir dir;
    int converted = 0;
    for (WavEncoding e : encodings)
        for (int channels : channelCounts)
            for (int rate : rates) {
                if (!platform::WavEncodingSupports(e, channels, rate)) continue;
                const std::string name = std::string(platform::WavEncodingName(e)) + " " +
                                         std::to_string(channels) + "ch " + std::to_string(rate);
                SCOPED_TRACE(name);
                const std::string path = dir.Path("e.wav");
                ASSERT_TRUE(
                    platform::WriteWavFile(path, e, channels, rate, Tone(channels, rate, 0.2)));
                const WavContents w = zmtest::ReadWav(path);
                for (const auto& out : outputs) {
                    SCOPED_TRACE(std::to_string(out.nSamplesPerSec + 0u));
                    const auto pcm = zmtest::ConvertWhole(w, out);
                    EXPECT_GE(pcm.size(), std::size_t(0.19 * out.nSamplesPerSec) * out.nBlockAlign);
                    const double lossy = e == WavEncoding::Gsm610     ? 0.9
                                         : e >= WavEncoding::ImaAdpcm ? 0.98
                                                                      : 0.999;
                    EXPECT_GE(ToneCorrelation(pcm, out.nChannels, int(out.nSamplesPerSec)), lossy);
                }
                ++converted;
            }
    EXPECT_GT(converted, 0);
}

TEST(AudioConverter, OpenRefusesFormatsWithoutAConversion) {
    const auto pcm = platform::MakePcmFormat(2, 44100, 16);
    std::uint8_t record[18];
    std::memcpy(record, &pcm, 18);
    platform::AudioConverter c;
    EXPECT_TRUE(c.Open(record, platform::MakePcmFormat(2, 48000, 24)));
    struct Row {
        const char* name;
        platform::WAVEFORMATEX dst;
    } rows[] = {
        {"zero channels", platform::MakePcmFormat(0, 44100, 16)},
        {"zero rate", platform::MakePcmFormat(2, 0, 16)},
        {"12 bits", platform::MakePcmFormat(2, 44100, 12)},
        {"float output",
         [] {
             auto f = platform::MakePcmFormat(2, 44100, 32);
             f.wFormatTag = 3;
             return f;
         }()},
        {"block alignment off",
         [] {
             auto f = platform::MakePcmFormat(2, 44100, 16);
             f.nBlockAlign = 3;
             return f;
         }()},
        {"a rate 257 times lower", platform::MakePcmFormat(2, 171, 16)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(c.Open(record, row.dst));
        EXPECT_FALSE(c.IsOpen());
    }
    // A record shorter than its cbSize claims.
    std::uint8_t withExtra[20];
    std::memcpy(withExtra, record, 18);
    withExtra[0] = 0x11;
    withExtra[16] = 4;
    EXPECT_FALSE(c.Open(withExtra, pcm));
    // Rates up to 256 times apart convert; a source further from its output is refused.
    const auto slow = platform::MakePcmFormat(1, 5, 16);
    std::memcpy(record, &slow, 18);
    EXPECT_FALSE(c.Open(record, platform::MakePcmFormat(1, 48000, 16)));
    EXPECT_TRUE(c.Open(record, platform::MakePcmFormat(1, 1280, 16)));
}
