// A media file name that names a FIFO, a device or a folder: every item refuses it or plays
// nothing, and none of them waits for ever on it (a FIFO with no writer blocks an open that
// waits, and a device reads without end).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
using zmtest::TempDir;

class NonRegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zmtest::RunZmhostIn(dir_, "register").code, 0);
        ASSERT_EQ(::mkfifo(dir_.Path("pipe.wav").c_str(), 0600), 0);
    }

    // Exit status of `zmhost ARGS` under a deadline: 124 when it was still running then.
    int RunWithDeadline(const std::string& args) {
        const std::string command = "timeout 30 " + zmtest::kZmhostPath + " " + args +
                                    " </dev/null >" + Quote(dir_.Path(".out")) + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    zmtest::TempRegistry registry_;
    TempDir dir_;
};

TEST_F(NonRegularFiles, NoItemWaitsOnAFifoOrReadsADevice) {
    const struct {
        const char* what;
        std::string calls;  // late-bound calls after the file is named; %F is the file
    } rows[] = {
        {"WAV segment",
         "Zorvansdk_media.AudioSegment.1 IMediaObject.SetMediaFilename %F ';' "
         "IMediaSampleSource.BeginRender ';' IMediaObject.GetMediaDuration"},
        {"MP3 segment",
         "Zorvansdk_media.MPEG3AudioSegment.1 IMediaObject.SetMediaFilename %F "
         "';' IMediaSampleSource.BeginRender ';' IMediaObject.GetMediaDuration"},
        {"video file",
         "Zorvansdk_media.VideoFile.1 IMediaObject.SetMediaFilename %F ';' "
         "IMediaObject.GetMediaIcon ';' IMediaObject.GetSmallMediaIcon"},
        {"video segment",
         "Zorvansdk_media.VideoSegment.1 IVideoSegment.CreateFromFile %F ';' "
         "IMediaSampleSource.BeginRender ';' IMediaObject.GetMediaDuration"},
        {"still",
         "Zorvansdk_media.StillImage.1 IMediaObject.SetMediaFilename %F ';' "
         "IMediaObject.GetMediaIcon"},
        {"movie thumbnail",
         "Zorvansdk_media.MovieFile.1 IMovieFile.SetThumbnailFilename %F ';' "
         "IMediaObject.GetMediaIcon ';' IMediaObject.GetSmallMediaIcon"},
    };
    for (const std::string& file : {dir_.Path("pipe.wav"), std::string("/dev/zero"), dir_.Root()}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " on " + file);
            std::string args = "call " + row.calls;
            for (std::size_t at; (at = args.find("%F")) != std::string::npos;)
                args.replace(at, 2, Quote(file));
            const int code = RunWithDeadline(args);
            EXPECT_NE(code, 124) << "still waiting after 30 s";
            const std::string out = zmtest::Slurp(dir_.Path(".out"));
            EXPECT_TRUE(code == 0 || code == 1) << code << ": " << out;
            // Nothing plays from such a file.
            EXPECT_EQ(out.find("BeginRender hr=0x00000000"), std::string::npos) << out;
        }
    }
}

}  // namespace
