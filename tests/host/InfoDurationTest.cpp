// `zmhost info` tells the duration the items deliver for files whose header gives none or
// counts what the decoder drops: MPEG elementary and program streams and MP3 files, against
// the frames and samples the ffmpeg command line decodes from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/ZmhostRun.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"

using zmtest::Quote;

namespace {

// The seconds on the "duration" line of `zmhost info` output, or -1.
double InfoDuration(const std::string& out) {
    const auto at = out.find("  duration  ");
    if (at == std::string::npos) return -1.0;
    return std::strtod(out.c_str() + at + 12, nullptr);
}

TEST(ZmhostInfo, TellsTheDurationTheFileDecodesTo) {
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(0, zmtest::RunZmhostIn(dir, "register").code);
    const std::vector<std::string> tone = {
        "-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=4.5", "-af", "volume=0.5"};
    struct Row {
        const char* name;
        const char* file;
        int frames;  // video frames at 25 per second; 0: an audio file
        std::vector<std::string> encode;
    };
    const std::vector<Row> rows = {
        {"mpeg-1 elementary stream", "es.m1v", 160, {"-c:v", "mpeg1video", "-f", "mpeg1video"}},
        {"mpeg-2 program stream", "video.vob", 120, {"-c:v", "mpeg2video", "-f", "vob"}},
        {"mp3 with gapless information", "gapless.mp3", 0, {"-c:a", "libmp3lame"}},
        {"mp3 without", "plain.mp3", 0, {"-c:a", "libmp3lame", "-write_xing", "0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path(row.file);
        std::string why;
        double expected = 0.0;
        if (row.frames > 0) {
            ASSERT_TRUE(zmtest::cli::MakeNumberedVideo(path, {25, 1}, row.frames, row.encode, &why))
                << why;
            expected = row.frames / 25.0;
        } else {
            std::vector<std::string> args = tone;
            args.insert(args.end(), row.encode.begin(), row.encode.end());
            args.push_back(path);
            ASSERT_TRUE(zmtest::cli::Ffmpeg(args, &why)) << why;
            expected = static_cast<double>(zmtest::cli::DecodePcm(path).size()) / 44100.0;
        }
        const zmtest::ZmhostResult r = zmtest::RunZmhostIn(dir, "info " + Quote(path));
        ASSERT_EQ(0, r.code) << r.err;
        // Printed to the millisecond.
        EXPECT_NEAR(expected, InfoDuration(r.out), 0.0015) << r.out;
    }
}

}  // namespace
