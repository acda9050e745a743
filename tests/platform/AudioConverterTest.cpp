// The audio converter: every encoding converts, contiguous spans join exactly, and a stream
// restarted anywhere gives the frames a conversion from the start gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AudioConverter.h"
#include "platform/AudioEncoder.h"
#include "tests/support/AudioFixtures.h"

using platform::WavEncoding;
using zmtest::WavContents;

namespace {

WavContents MakeWav(const zmtest::TempDir& dir, WavEncoding e, int channels, int rate,
                    double seconds) {
    const std::string path = dir.File(std::string(platform::WavEncodingName(e)) + ".wav");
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
    return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n)};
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
