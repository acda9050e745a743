// Block-coded WAV files (IMA and MS ADPCM, GSM 6.10, G.726, ...) deliver after any jump the
// samples a continuous decode gives: a request not joined to the one before, or a first request
// at an in-point, decodes from far enough back and drops the run-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/FfmpegCli.h"

namespace {

struct Codec {
    const char* name;
    const char* encoder;
    int channels, rate;
};

const Codec kCodecs[] = {
    {"IMA ADPCM stereo", "adpcm_ima_wav", 2, 44100},
    {"MS ADPCM", "adpcm_ms", 1, 22050},
    {"GSM 6.10", "libgsm_ms", 1, 8000},
    {"G.726", "adpcm_g726", 1, 8000},
    {"Yamaha ADPCM", "adpcm_yamaha", 1, 22050},
};

constexpr double kFileSeconds = 4.0;
constexpr double kCheckSeconds = 0.2;  // compared after each jump
constexpr double kSpan = 0.1;

// Speech-like test sound: a tone sweeping in pitch and loudness, and a second one above it.
bool MakeFile(const Codec& c, const std::string& path, std::string* why) {
    std::string expr;
    for (int ch = 0; ch < c.channels; ++ch)
        expr += (ch ? "|" : "") + std::string("(0.3+0.2*sin(2*PI*1.3*t))*sin(2*PI*(200+") +
                std::to_string(60 * ch) + "*t)*t)+0.1*sin(2*PI*1700*t)";
    return zmtest::cli::Ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=" + expr + ":s=" + std::to_string(c.rate) + ":d=" + std::to_string(kFileSeconds),
         "-c:a", c.encoder, "-f", "wav", path},
        why);
}

std::vector<std::int16_t> Pcm(const zmtest::AudioBlock& b) {
    std::vector<std::int16_t> v(b.bytes.size() / 2);
    std::memcpy(v.data(), b.bytes.data(), v.size() * 2);
    return v;
}

// kCheckSeconds from t in contiguous spans.
std::vector<std::int16_t> From(IMediaSampleSource* src, double t) {
    std::vector<std::int16_t> out;
    for (double at = t; at < t + kCheckSeconds - 1e-9; at += kSpan) {
        const zmtest::AudioBlock b = zmtest::Samples(src, at, at + kSpan);
        EXPECT_EQ(S_OK, b.hr);
        const auto v = Pcm(b);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

int WorstDifference(const std::vector<std::int16_t>& ref, std::size_t at,
                    const std::vector<std::int16_t>& got) {
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int r = at + i < ref.size() ? ref[at + i] : 0;
        worst = std::max(worst, std::abs(r - int(got[i])));
    }
    return worst;
}

// Jumps back and forth and beyond a second ahead (each a restart), and a small step ahead.
const double kJumps[] = {2.5031, 0.77, 3.2, 0.05, 1.9, 2.6, 0.4444};

}  // namespace

// At the file's own rate every jump lands on the continuous decode of the CLI within 1 LSB,
// and so does a fresh segment whose first request is the jump's position (an in-point).
TEST(WavJump, JumpsMatchTheContinuousDecode) {
    zmtest::TempDir dir;
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("coded.wav");
        std::string why;
        ASSERT_TRUE(MakeFile(c, path, &why)) << why;
        const auto ref = zmtest::cli::DecodePcm(path);
        ASSERT_GE(ref.size(), std::size_t((kFileSeconds - 0.1) * c.rate) * c.channels);
        zmtest::SegmentOf seg(CLSID_AudioSegment, path);
        ASSERT_EQ(S_OK, seg.source->SetAudioFormat(c.channels, c.rate, 16));
        // Played from the start first, so every later request is a jump away from it.
        const auto start = From(seg.source.get(), 0.0);
        EXPECT_LE(WorstDifference(ref, 0, start), 1);
        for (double t : kJumps) {
            SCOPED_TRACE(t);
            const std::size_t at =
                zmtest::FrameAt(t, std::uint32_t(c.rate)) * std::size_t(c.channels);
            EXPECT_LE(WorstDifference(ref, at, From(seg.source.get(), t)), 1);
            zmtest::SegmentOf fresh(CLSID_AudioSegment, path);
            ASSERT_EQ(S_OK, fresh.source->SetAudioFormat(c.channels, c.rate, 16));
            EXPECT_LE(WorstDifference(ref, at, From(fresh.source.get(), t)), 1);
        }
    }
}

// Resampled to the host's 44100 Hz stereo, a jump gives what playing through from the start
// gives, up to the resampler's restart (-80 dB of the signal), and that continuous output is
// the CLI's decode resampled, up to the difference of two resamplers.
TEST(WavJump, ResampledJumpsMatchTheContinuousOutput) {
    zmtest::TempDir dir;
    for (const Codec& c : kCodecs) {
        if (c.rate == 44100) continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("coded.wav");
        std::string why;
        ASSERT_TRUE(MakeFile(c, path, &why)) << why;
        zmtest::SegmentOf whole(CLSID_AudioSegment, path);
        std::vector<std::int16_t> continuous;
        for (double t = 0; t < kFileSeconds - 1e-9; t += kSpan) {
            const auto v = Pcm(zmtest::Samples(whole.source.get(), t, t + kSpan));
            continuous.insert(continuous.end(), v.begin(), v.end());
        }
        // The sources are mono: their left channel against the CLI's mono resample.
        const auto cli = zmtest::cli::DecodePcm(path, 44100, 1,
                                                {"-af", "aresample=resampler=soxr:precision=28"});
        std::vector<std::int16_t> left(continuous.size() / 2);
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = continuous[2 * i];
        ASSERT_GE(cli.size(), left.size() * 9 / 10);
        EXPECT_GE(zmtest::cli::SnrDb(cli.data(), left.data(), std::min(cli.size(), left.size())),
                  60.0);

        zmtest::SegmentOf seg(CLSID_AudioSegment, path);
        for (double t : kJumps) {
            SCOPED_TRACE(t);
            const auto got = From(seg.source.get(), t);
            const std::size_t at = zmtest::FrameAt(t, 44100) * 2;
            std::vector<std::uint8_t> a(got.size() * 2), b(got.size() * 2);
            std::memcpy(a.data(), continuous.data() + at, a.size());
            std::memcpy(b.data(), got.data(), b.size());
            EXPECT_LE(zmtest::DifferenceDb(a, b), -80.0);
        }
    }
}
