// The reader's video frame times against ffprobe's on clips the ffmpeg command line made:
// frames come in display order with their own times (B-frames too), the first frame of the
// file is at 0 whatever the container's clock starts at, each frame lasts until the next one
// starts (irregular frame lengths included), and a seek gives first the frame shown there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TestMedia.h"

namespace {

using namespace zmtest;

struct Frame {
    int number;
    double start, end;
};

// Every frame the reader gives from its current position on.
std::vector<Frame> ReadAll(IMediaReader* r, int width, int height, int most) {
    std::vector<Frame> frames;
    while (int(frames.size()) < most) {
        const Sample s = ReadNext(r, 1);
        if (s.hr != S_OK) {
            EXPECT_EQ(MakeHr(0xa0010022), s.hr);
            break;
        }
        frames.push_back({PatternNumber(s.bytes.data(), width, height), s.start, s.end});
    }
    return frames;
}

TEST(VideoFrameTimes, FramesCarryTheirOwnDisplayTimesFromZero) {
    const std::string dir = SuiteDir("frame-times");
    struct Row {
        const char* name;
        const char* file;
        cli::Rate rate;
        std::vector<std::string> encode;
    };
    const std::vector<std::string> h264{"-c:v", "libx264", "-bf",      "2",
                                        "-g",   "12",      "-pix_fmt", "yuv420p"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Row rows[] = {
        {"mp4, h.264 with b-frames", "b.mp4", {24000, 1001}, h264},
        {"mov, h.264 with b-frames", "b.mov", {60000, 1001}, h264},
        {"mpeg-ps, mpeg-2 with b-frames, clock from 0.5 s",
         "b.mpg",
         {25, 1},
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "vob"}},
        {"avi, mjpeg", "j.avi", {30000, 1001}, {"-c:v", "mjpeg"}},
        {"mkv, irregular frame lengths",
         "v.mkv",
         {30, 1},
         with({"-vf", "settb=1/1000,setpts=(N*0.03+0.017*floor(N/3)+0.2*floor(N/20))/TB",
               "-fps_mode", "passthrough", "-enc_time_base", "1/1000"},
              h264)},
    };
    constexpr int kFrames = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir + "/" + row.file;
        std::string why;
        ASSERT_TRUE(cli::MakeNumberedVideo(path, row.rate, kFrames, row.encode, &why)) << why;
        const std::vector<double> probed = cli::FrameTimes(path);
        ASSERT_EQ(std::size_t(kFrames), probed.size());

        auto reader = NewReader();
        ASSERT_EQ(S_OK, OpenPath(reader.get(), path));
        int w = 0, h = 0, d = 0;
        ASSERT_EQ(S_OK, reader->GetVideoFormat(&w, &h, &d));
        ASSERT_EQ(S_OK, reader->StartReading());
        const std::vector<Frame> frames = ReadAll(reader.get(), w, h, kFrames + 5);
        ASSERT_EQ(std::size_t(kFrames), frames.size());
        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(i, frames[i].number) << "display order";
            EXPECT_NEAR(probed[i] - probed[0], frames[i].start, 1e-5);
            if (i + 1 < kFrames) {
                EXPECT_DOUBLE_EQ(frames[i + 1].start, frames[i].end);
            } else {
                // The last frame lasts about as long as the one before it.
                const double before = frames[i].start - frames[i - 1].start;
                EXPECT_GT(frames[i].end - frames[i].start, 0.5 * before);
                EXPECT_LT(frames[i].end - frames[i].start, 1.5 / row.rate.value() + 0.25);
            }
        }
        EXPECT_DOUBLE_EQ(0.0, frames[0].start);

        // After a seek the first frame is the one shown at the position: on a start, a little
        // after one, and just before the next.
        for (const int i : {7, 23, 41, 58}) {
            for (const double at :
                 {frames[i].start, 0.5 * (frames[i].start + frames[i].end), frames[i].end - 1e-4}) {
                SCOPED_TRACE(at);
                reader->SeekTo(at);
                const std::vector<Frame> next = ReadAll(reader.get(), w, h, 2);
                ASSERT_FALSE(next.empty());
                EXPECT_EQ(i, next[0].number);
                EXPECT_DOUBLE_EQ(frames[i].start, next[0].start);
                EXPECT_DOUBLE_EQ(frames[i].end, next[0].end);
            }
        }
        EXPECT_EQ(S_OK, reader->CloseFile());
    }
}

}  // namespace
