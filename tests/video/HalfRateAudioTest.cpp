// 22050 Hz sound in a video file, rendered at 44100 Hz, against the ffmpeg command line's soxr
// resample of the same file: the render source resamples it as it does every other rate, with
// no image of the band above 11 kHz that repeating each frame would leave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/FfmpegCli.h"
#include "tests/video/ReaderRegistered.h"

using com::ComPtr;
using zmtest::ReaderRegistered;
namespace cli = zmtest::cli;

namespace {

constexpr int kSpans = 30;  // 0.1 s each
constexpr int kOutRate = 44100;

// The SNR of OURS (interleaved stereo) against REF (REFCHANNELS interleaved; a mono reference
// stands for both channels) with OURS shifted by LAG frames, over frames [from, to).
double SnrAtLag(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref,
                int refChannels, int lag, std::size_t from, std::size_t to) {
    double signal = 0.0, noise = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        const std::ptrdiff_t m = std::ptrdiff_t(n) + lag;
        if (m < 0 || std::size_t(m) * 2 + 1 >= ours.size() || n * refChannels + 1 > ref.size())
            continue;
        for (int c = 0; c < 2; ++c) {
            const double want = ref[n * std::size_t(refChannels) + std::size_t(c % refChannels)];
            const double d = ours[std::size_t(m) * 2 + std::size_t(c)] - want;
            signal += want * want;
            noise += d * d;
        }
    }
    return noise > 0 ? 10.0 * std::log10(signal / noise) : 200.0;
}

}  // namespace

TEST_F(ReaderRegistered, HalfRateSoundMatchesASoxrResampleOfTheFile) {
    struct Row {
        const char* name;
        const char* file;
        const char* signal;  // an aevalsrc expression, one per channel
    };
    // Tones across the band, up to 9.8 kHz, where the image of a repeated frame lies at 12.25 kHz.
    const Row rows[] = {
        {"stereo", "stereo22k.avi",
         "0.4*sin(2*PI*440*t)+0.25*sin(2*PI*6500*t+1)+0.2*sin(2*PI*9800*t)|"
         "0.3*sin(2*PI*1200*t)+0.3*sin(2*PI*8000*t+2)"},
        {"mono", "mono22k.avi", "0.35*sin(2*PI*700*t)+0.3*sin(2*PI*5000*t)+0.2*sin(2*PI*9500*t+1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path(row.file);
        std::string why;
        ASSERT_TRUE(cli::MakeNumberedVideo(
            path, {25, 1}, 25 * 3 + 5,
            {"-f", "lavfi", "-i", std::string("aevalsrc=") + row.signal + ":s=22050:d=3.2", "-map",
             "0:v", "-map", "1:a", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-shortest"},
            &why))
            << why;
        const std::vector<std::int16_t> ref =
            cli::DecodePcm(path, kOutRate, 0, {"-af", "aresample=resampler=soxr"}, &why);
        ASSERT_FALSE(ref.empty()) << why;
        const int refChannels = std::string(row.name) == "mono" ? 1 : 2;

        ComPtr<IVideoSegment> segment = Segment(path);
        ComPtr<IMediaSampleSource> source;
        ASSERT_EQ(S_OK, segment.As(&source));
        ASSERT_EQ(S_OK, source->BeginRender());
        ASSERT_EQ(S_OK, source->SetAudioFormat(2, kOutRate, 16));
        std::vector<std::int16_t> ours;
        for (int k = 0; k < kSpans; ++k) {
            const zmtest::Atoms a = zmtest::Pull(source.get(), k * 0.1, (k + 1) * 0.1);
            ASSERT_EQ(S_OK, a.hr);
            ASSERT_EQ(std::size_t(4410 * 4), a.audio.size());
            const std::size_t at = ours.size();
            ours.resize(at + a.audio.size() / 2);
            std::memcpy(ours.data() + at, a.audio.data(), a.audio.size());
        }
        EXPECT_EQ(S_OK, source->EndRender());

        // The whole rendered stretch, from its first sample; a constant delay would show as a
        // better lag than 0.
        const std::size_t to = std::min(ours.size() / 2, ref.size() / std::size_t(refChannels));
        int bestLag = 0;
        double best = -1e9;
        for (int lag = -32; lag <= 32; ++lag) {
            const double snr = SnrAtLag(ours, ref, refChannels, lag, 64, to - 64);
            if (snr > best) {
                best = snr;
                bestLag = lag;
            }
        }
        EXPECT_EQ(0, bestLag) << "our sound is " << bestLag << " frames late";
        EXPECT_GE(SnrAtLag(ours, ref, refChannels, 0, 0, to), 70.0);
        RecordProperty(std::string(row.name) + "_snr_db", std::to_string(best));
    }
}
