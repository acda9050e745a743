// The render timeline through zmhost render: span sizes, ranges, mixing and the main window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/writers/AudioEncoder.h"
#include "platform/writers/MovieWriter.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;

constexpr int kRate = 44100;

// 16-bit stereo samples of a WAV file zmhost wrote (44-byte header).
std::vector<std::int16_t> Samples(const std::string& path) {
    const std::string bytes = zmtest::Slurp(path);
    std::vector<std::int16_t> s;
    // A missing file reads as an empty string. Without this check the unsigned subtraction below
    // would wrap to a huge size.
    if (bytes.size() < 44) return s;
    s.resize((bytes.size() - 44) / 2);
    std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

// `signal` gets the frame number, so both channels of a frame carry the same value. The length is
// cut to whole frames: 1.3 s gives 57330 frames, or 114660 values.
void WriteWav(const std::string& path, double seconds, float (*signal)(std::size_t frame)) {
    std::vector<float> s(std::size_t(seconds * kRate) * 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = signal(i / 2);
    ASSERT_TRUE(platform::WriteWavFile(path, platform::WavEncoding::Pcm16, 2, kRate, s));
}

// A sawtooth from -0.5 to 0.4995 that repeats every 2000 frames. Neighbouring frames differ by
// about 16 steps of 16-bit audio, so a shift of a single frame shows. The cast to int comes before
// the subtraction to keep it from wrapping as unsigned.
float Ramp(std::size_t n) { return float(int(n % 2000) - 1000) / 2000.0f; }
// One such signal fits the sample range, but two added give 1.6 and must clip.
float Loud(std::size_t) { return 0.8f; }

class ZmhostTimeline : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test works with an
    // unregistered module.
    void SetUp() override { ASSERT_EQ(zmtest::RunZmhostIn(dir_, "register").code, 0); }
    zmtest::ZmhostResult Run(const std::string& args) { return zmtest::RunZmhostIn(dir_, args); }
    std::string P(const std::string& name) const { return Quote(dir_.Path(name)); }
    std::vector<std::int16_t> Render(const std::string& project, const std::string& options) {
        // Removes the result of the previous render, so a failed one gives an empty vector and not
        // the old samples.
        std::filesystem::remove(dir_.Path("out.wav"));
        const auto r = Run("render " + P(project) + " -o " + P("out.wav") + " " + options);
        // EXPECT is needed here because ASSERT returns without a value, which only a void function
        // allows.
        EXPECT_EQ(r.code, 0) << r.err;
        return Samples(dir_.Path("out.wav"));
    }

    zmtest::TempRegistry registry_;
    zmtest::TempDir dir_;
};

TEST_F(ZmhostTimeline, SpanLengthDoesNotChangeTheSamples) {
    WriteWav(dir_.Path("ramp.wav"), 1.3, Ramp);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("ramp.wav") + " --start 0.3217").code, 0);
    const auto reference = Render("p.zmp", "--span 0.04");
    // 0.3217 + 1.3 s, to the nearest sample.
    EXPECT_EQ(reference.size(), std::size_t(std::llround(1.6217 * kRate)) * 2);
    // At 44100 Hz, 0.07 s is 3087 samples and 0.1 s is 4410, but 0.013 s is 573.3. That last span
    // shows whether rounding at span borders loses or repeats samples.
    for (const char* span : {"0.07", "0.1", "0.013"}) {
        SCOPED_TRACE(span);
        EXPECT_EQ(Render("p.zmp", std::string("--span ") + span), reference);
    }
    // Silence until the item starts, then the file's samples from its first one.
    const std::size_t start = std::size_t(std::llround(0.3217 * kRate)) * 2;
    // 0.3217 s rounds to frame 14187, which is index 28374 with two channels. Two values earlier
    // is the left sample of the last silent frame.
    EXPECT_EQ(reference[start - 2], 0);
    // Ramp(0) is -0.5, and -16383.5 rounds away from zero to -16384.
    EXPECT_EQ(reference[start], std::int16_t(std::lround(Ramp(0) * 32767.0f)));
}

TEST_F(ZmhostTimeline, RangeRendersTheSameSamplesAsThatPartOfTheWhole) {
    WriteWav(dir_.Path("ramp.wav"), 2.0, Ramp);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("ramp.wav")).code, 0);
    const auto whole = Render("p.zmp", "");
    const auto part = Render("p.zmp", "--range 0.5:1.25");
    ASSERT_EQ(part.size(), std::size_t(0.75 * kRate) * 2);
    const std::size_t from = std::size_t(0.5 * kRate) * 2;
    // Stops the test before std::equal could read past the end of `whole`.
    ASSERT_GE(whole.size(), from + part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + std::ptrdiff_t(from)));
}

TEST_F(ZmhostTimeline, OverlappingAudioIsMixedWithClipping) {
    WriteWav(dir_.Path("a.wav"), 1.0, Loud);
    WriteWav(dir_.Path("b.wav"), 1.0, Loud);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("a.wav")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("b.wav") + " --start 0.5").code, 0);
    const auto mix = Render("p.zmp", "");
    ASSERT_EQ(mix.size(), std::size_t(1.5 * kRate) * 2);
    // The files overlap from 0.5 to 1.0 s, so 0.25 s holds only the first, 0.75 s both and 1.25 s
    // only the second.
    const std::int16_t one = mix[std::size_t(0.25 * kRate) * 2];
    EXPECT_NEAR(one, 0.8 * 32767, 2);
    EXPECT_EQ(mix[std::size_t(0.75 * kRate) * 2], 32767);  // 2 x 0.8 clips, not wraps
    EXPECT_EQ(mix[std::size_t(1.25 * kRate) * 2], one);
    // Mono 8-bit output of the same mix.
    std::filesystem::remove(dir_.Path("out8.wav"));
    ASSERT_EQ(Run("render " + P("p.zmp") + " -o " + P("out8.wav") + " --audio 22050:1:8").code, 0);
    const std::string bytes = zmtest::Slurp(dir_.Path("out8.wav"));
    ASSERT_EQ(bytes.size(), 44u + std::size_t(1.5 * 22050) + 1);  // an odd data chunk is padded
    // 255 is the top of unsigned 8-bit audio, so the clipping must survive the conversion as well.
    EXPECT_EQ(std::uint8_t(bytes[44 + std::size_t(0.75 * 22050)]), 255);
}

TEST_F(ZmhostTimeline, TitlesAddNoOffsetToEightBitAudio) {
    // A title's audio block is zero bytes, which unsigned 8-bit PCM reads as its lowest value.
    WriteWav(dir_.Path("a.wav"), 1.0, Loud);
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title Quiet --length 2").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("a.wav")).code, 0);
    ASSERT_EQ(Run("render " + P("p.zmp") + " -o " + P("out8.wav") + " --audio 22050:1:8").code, 0);
    const std::string bytes = zmtest::Slurp(dir_.Path("out8.wav"));
    // Two seconds of mono 8-bit audio are 44100 bytes, an even count, so no pad byte follows.
    ASSERT_EQ(bytes.size(), 44u + 2 * 22050);
    // Unsigned 8-bit audio is centred on 128, so 0.8 comes out near 229.6. The title covers this
    // moment too and must not pull the value down.
    EXPECT_NEAR(std::uint8_t(bytes[44 + 11025]), 128 + 0.8 * 127, 2);
    EXPECT_EQ(std::uint8_t(bytes[44 + 33075]), 128);  // silence after the WAV
}

TEST_F(ZmhostTimeline, EverySubcommandHasAMainWindowForSubstitutePictures) {
    // An MP4 has no AVI frame to show: its video file draws its name as a title instead, which
    // needs the host's main window.
    platform::MovieSettings s;
    s.width = 64;
    s.height = 48;
    s.channels = 0;
    std::string error;
    {
        // The writer lives only in this block, so it is finished and destroyed before zmhost opens
        // the clip.
        auto writer = platform::MovieWriter::Open(dir_.Path("clip.mp4"), s, &error);
        ASSERT_TRUE(writer) << error;
        std::vector<std::uint8_t> frame(64 * 48 * 3, 0x80);
        for (int n = 0; n < 5; ++n) ASSERT_TRUE(writer->WriteFrame(frame.data(), 64 * 3));
        ASSERT_TRUE(writer->Finish());
    }
    // The semicolon is quoted so that the shell hands it to zmhost as a separator. Both calls then
    // run in one process, and the icon request follows the file name it depends on.
    const auto call = Run("call Zorvansdk_media.VideoFile.1 IMediaObject.SetMediaFilename " +
                          P("clip.mp4") + " ';' IMediaObject.GetMediaIcon");
    ASSERT_EQ(call.code, 0) << call.err;
    EXPECT_NE(call.out.find("IMediaObject.GetMediaIcon hr=0x00000000 icon=object"),
              std::string::npos)
        << call.out;
    // Asks for the same kind of picture through a different subcommand, which must have the main
    // window as well.
    const auto icon = Run("icon " + P("clip.mp4") + " -o " + P("clip.png"));
    ASSERT_EQ(icon.code, 0) << icon.err;
    EXPECT_NE(icon.out.find("large icon of video segment"), std::string::npos) << icon.out;
    EXPECT_TRUE(std::filesystem::exists(dir_.Path("clip.png")));
}

}  // namespace
