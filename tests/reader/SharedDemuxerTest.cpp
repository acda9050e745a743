// The video and audio of a file are read through one demuxer. Pulling one stream far ahead of
// the other (past what may wait in a queue) sends the other on through a demuxer of its own,
// which must go on exactly after the last packet it had: every frame and every sample still
// comes once, in order, as when the streams are read in step.
#include <gtest/gtest.h>

#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"

using com::ComPtr;
using namespace zmtest;

namespace {

struct Stream {
    std::vector<std::uint8_t> bytes;  // every block, one after another
    std::vector<double> starts;
};

void ReadTo(IMediaReader* r, int kind, Stream* s, int most) {
    for (int i = 0; i < most; ++i) {
        Sample one = ReadNext(r, kind);
        if (one.hr != S_OK) {
            EXPECT_EQ(kEnd, one.hr);
            return;
        }
        s->bytes.insert(s->bytes.end(), one.bytes.begin(), one.bytes.end());
        s->starts.push_back(one.start);
    }
}

ComPtr<IMediaReader> OpenStarted(const std::string& path) {
    ComPtr<IMediaReader> r = NewReader();
    if (!r) return r;
    EXPECT_EQ(S_OK, OpenPath(r.get(), path));
    EXPECT_EQ(S_OK, r->StartReading());
    return r;
}

TEST(SharedDemuxer, AStreamPulledFarAheadLeavesTheOtherWhole) {
    if (!cli::Available()) GTEST_SKIP() << "no ffmpeg CLI";
    // 70 s: more audio packets (AAC, 1024 samples each) than may wait for a stream.
    struct File {
        const char* name;
        std::vector<std::string> options;
    };
    const File files[] = {
        {"long.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}},
        {"long.mkv", {"-c:v", "mpeg4", "-c:a", "aac"}},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = SuiteDir("shareddemuxer") + "/" + f.name;
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10",
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                      "-t", "70"};
        args.insert(args.end(), f.options.begin(), f.options.end());
        args.push_back(path);
        std::string why;
        ASSERT_TRUE(cli::Ffmpeg(args, &why)) << why;

        // In step: audio first, a second at a time, then the video up to it.
        Stream videoInStep, audioInStep;
        {
            ComPtr<IMediaReader> r = OpenStarted(path);
            ASSERT_TRUE(r);
            for (int k = 0; k < 80; ++k) {
                ReadTo(r.get(), kAudio, &audioInStep, 47);
                ReadTo(r.get(), kVideo, &videoInStep, 10);
            }
        }
        ASSERT_GE(videoInStep.starts.size(), 690u);
        // The video to the end first, then the audio; and the other way round.
        for (const int first : {kVideo, kAudio}) {
            SCOPED_TRACE(first == kVideo ? "video first" : "audio first");
            ComPtr<IMediaReader> r = OpenStarted(path);
            ASSERT_TRUE(r);
            Stream a, v;
            ReadTo(r.get(), first, first == kVideo ? &v : &a, 100000);
            ReadTo(r.get(), first == kVideo ? kAudio : kVideo, first == kVideo ? &a : &v, 100000);
            EXPECT_EQ(videoInStep.starts, v.starts);
            EXPECT_TRUE(videoInStep.bytes == v.bytes);
            EXPECT_EQ(audioInStep.starts.size(), a.starts.size());
            EXPECT_EQ(audioInStep.bytes.size(), a.bytes.size());
            EXPECT_TRUE(audioInStep.bytes == a.bytes);
        }
    }
}

}  // namespace
