// zmhost demo end to end: what it writes plays, and the saved project renders the same again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Capture;
using zmtest::Quote;
using zmtest::TempDir;

// ffprobe's value of one entry ("stream=codec_name") for one stream ("v:0", "a:0").
std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
    // The output options drop the section lines and the key, so only the bare value is printed.
    // Errors are discarded: a stream that cannot be probed shows up as a string that matches no
    // expected value.
    std::string v = Capture("ffprobe -v error -select_streams " + stream + " -show_entries " +
                            entry + " -of default=nw=1:nk=1 " + Quote(file) + " 2>/dev/null");
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// atof stops at the newline and yields 0 for text that is no number, so a failed probe ends as a
// failed comparison.
double FormatDuration(const std::string& file) {
    const std::string v =
        Capture("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                Quote(file) + " 2>/dev/null");
    return std::atof(v.c_str());
}

// The decoded content of one stream as per-frame checksums: equal for equal frames or samples.
std::string Checksums(const std::string& file, const std::string& stream) {
    return Capture("ffmpeg -v error -i " + Quote(file) + " -map 0:" + stream +
                   " -f framemd5 - 2>/dev/null");
}

constexpr double kSpan = 0.04;  // the demo's render span

// Runs the demo once for the whole suite; the tests then only look at its exit code, its output
// and the files it left.
class ZmhostDemo : public ::testing::Test {
protected:
    // The registry variable is set before the run so that the child process inherits it; it names
    // a file that does not exist yet.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        outsideRegistry_ = dir_->Path("outside.reg");
        ::setenv("ZORVAN_REGISTRY", outsideRegistry_.c_str(), 1);
        result_ = new zmtest::ZmhostResult(
            zmtest::RunZmhostIn(*dir_, "demo -o " + Quote(dir_->Path("demo")) + " --size 160x120"));
        // "demo.mp4  MP4 (...), 160x120, 126 frames, 5.038 s": the project's duration.
        std::smatch m;
        // Group 2 holds the seconds. Without a match the duration stays 0, which the first test
        // rejects with its lower limit of 4 s.
        static const std::regex line("demo\\.mp4 .* ([0-9]+) frames, ([0-9.]+) s");
        if (std::regex_search(result_->out, m, line)) duration_ = std::atof(m[2].str().c_str());
    }
    static void TearDownTestSuite() {
        delete result_;
        delete dir_;
        ::unsetenv("ZORVAN_REGISTRY");
    }
    static std::string In(const char* name) { return dir_->Path(std::string("demo/") + name); }

    // Static because the suite's set-up is static and GoogleTest builds a new fixture object for
    // each test.
    static TempDir* dir_;
    static zmtest::ZmhostResult* result_;
    static std::string outsideRegistry_;
    static double duration_;
};
TempDir* ZmhostDemo::dir_ = nullptr;
zmtest::ZmhostResult* ZmhostDemo::result_ = nullptr;
std::string ZmhostDemo::outsideRegistry_;
double ZmhostDemo::duration_ = 0.0;

TEST_F(ZmhostDemo, WritesAPlayableMovieAWavOfTheSameLengthAndTheContactSheet) {
    ASSERT_EQ(result_->code, 0) << result_->out << result_->err;
    ASSERT_GT(duration_, 4.0) << result_->out;

    const std::string mp4 = In("demo.mp4");
    const std::string codec = Probe(mp4, "v:0", "stream=codec_name");
    EXPECT_TRUE(codec == "h264" || codec == "mpeg4") << codec;
    EXPECT_EQ(Probe(mp4, "v:0", "stream=width"), "160");
    EXPECT_EQ(Probe(mp4, "v:0", "stream=height"), "120");
    EXPECT_EQ(Probe(mp4, "a:0", "stream=codec_name"), "aac");
    // The file may be off by one span: 126 frames of 0.04 s make 5.04 s for a project of 5.038 s.
    EXPECT_NEAR(FormatDuration(mp4), duration_, kSpan);

    const std::string wav = In("demo.wav");
    EXPECT_EQ(Probe(wav, "a:0", "stream=codec_name"), "pcm_s16le");
    EXPECT_NEAR(FormatDuration(wav), duration_, kSpan);

    const std::string sheet = zmtest::Slurp(In("icons.png"));
    // Enough bytes for the PNG signature and the picture's size; the name starts at offset 1,
    // after the signature's byte 0x89.
    ASSERT_GT(sheet.size(), 24u);
    EXPECT_EQ(sheet.substr(1, 3), "PNG");
    EXPECT_NE(result_->out.find("icons.png"), std::string::npos);
}

// The demo ran with the variable pointing at outside.reg, so that file would exist had the demo
// written its registrations there.
TEST_F(ZmhostDemo, NeedsNoRegistryOutsideItsFolder) {
    ASSERT_EQ(result_->code, 0) << result_->err;
    EXPECT_TRUE(std::filesystem::exists(In("registry.reg")));
    EXPECT_FALSE(std::filesystem::exists(outsideRegistry_));
}

// Points the variable at the demo's own registry for both renders, then back at the suite's file.
// The WAV is compared byte for byte, the movie by its decoded frames and samples.
TEST_F(ZmhostDemo, RenderingTheSavedProjectAgainGivesIdenticalFramesAndSamples) {
    ASSERT_EQ(result_->code, 0) << result_->err;
    ::setenv("ZORVAN_REGISTRY", In("registry.reg").c_str(), 1);
    const std::string project = Quote(In("demo.zmp"));
    const auto wav =
        zmtest::RunZmhostIn(*dir_, "render " + project + " -o " + Quote(dir_->Path("again.wav")));
    ASSERT_EQ(wav.code, 0) << wav.err;
    EXPECT_EQ(zmtest::Slurp(dir_->Path("again.wav")), zmtest::Slurp(In("demo.wav")));

    const auto mp4 = zmtest::RunZmhostIn(
        *dir_, "render " + project + " -o " + Quote(dir_->Path("again.mp4")) + " --size 160x120");
    ASSERT_EQ(mp4.code, 0) << mp4.err;
    const std::string frames = Checksums(In("demo.mp4"), "v:0");
    // Two failed decodes would both give empty text and compare equal, so the reference must hold
    // something.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Checksums(dir_->Path("again.mp4"), "v:0"), frames);
    EXPECT_EQ(Checksums(dir_->Path("again.mp4"), "a:0"), Checksums(In("demo.mp4"), "a:0"));
    ::setenv("ZORVAN_REGISTRY", outsideRegistry_.c_str(), 1);
}

}  // namespace
