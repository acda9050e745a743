// The movie writer converts and encodes on threads of its own behind a short queue: what comes
// out of its files, read back by the ffmpeg command line, is every frame in the order it was
// given with all its sound; a writer dropped before Finish leaves no file, and a failure to
// write is reported, not lost in a thread.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/writers/MovieWriter.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"

namespace {

constexpr int kWidth = 160, kHeight = 128, kRate = 44100;

platform::MovieSettings Settings(platform::MovieContainer container, int channels) {
    platform::MovieSettings s;
    s.container = container;
    s.width = kWidth;
    s.height = kHeight;
    s.channels = channels;
    s.sampleRate = kRate;
    return s;
}

// Frame n as the writer takes it: top-down pattern rows handed over bottom row first.
bool WriteNumbered(platform::MovieWriter& writer, int n, std::vector<std::uint8_t>& frame) {
    zmtest::cli::NumberedFrame(frame.data(), kWidth, kHeight, n);
    const std::ptrdiff_t row = kWidth * 3;
    return writer.WriteFrame(frame.data() + row * (kHeight - 1), -row);
}

std::vector<std::uint8_t> BottomUp(const std::vector<std::uint8_t>& topDown) {
    std::vector<std::uint8_t> out(topDown.size());
    const std::size_t row = kWidth * 3;
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(topDown.begin() + std::ptrdiff_t(row * std::size_t(kHeight - 1 - y)), row,
                    out.begin() + std::ptrdiff_t(row * std::size_t(y)));
    return out;
}

TEST(MovieWriter, EveryFrameAndAllTheSoundComeOutInOrder) {
    ASSERT_TRUE(zmtest::cli::Available());
    struct Row {
        const char* name;
        platform::MovieContainer container;
        const char* file;
    } rows[] = {{"H.264 and AAC in MP4", platform::MovieContainer::Mp4, "m.mp4"},
                {"MPEG-4 Visual and PCM in AVI", platform::MovieContainer::Avi, "m.avi"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zmtest::TempDir dir;
        const std::string path = dir.Path(row.file);
        constexpr int kFrames = 60;
        const int perFrame = kRate / 25;
        {
            std::string error;
            auto writer = platform::MovieWriter::Open(path, Settings(row.container, 2), &error);
            ASSERT_TRUE(writer) << error;
            std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 3);
            std::vector<float> audio(std::size_t(perFrame) * 2);
            for (int n = 0; n < kFrames; ++n) {
                ASSERT_TRUE(WriteNumbered(*writer, n, frame));
                for (int i = 0; i < perFrame; ++i)
                    audio[std::size_t(2 * i)] = audio[std::size_t(2 * i + 1)] =
                        0.5f * float(std::sin(2 * M_PI * 440.0 * (n * perFrame + i) / kRate));
                ASSERT_TRUE(writer->WriteAudio(audio));
            }
            ASSERT_TRUE(writer->Finish());
        }
        const auto frames = zmtest::cli::DecodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(std::size_t(kFrames), frames.size());
        for (int n = 0; n < kFrames; ++n)
            EXPECT_EQ(
                n, zmtest::PatternNumber(BottomUp(frames[std::size_t(n)]).data(), kWidth, kHeight))
                << "frame " << n;
        // All the sound, give or take the AAC encoder's last frame.
        const auto pcm = zmtest::cli::DecodePcm(path);
        const long expected = long(kFrames) * perFrame * 2;
        EXPECT_NEAR(double(expected), double(pcm.size()), 2.0 * 1024 * 2);
    }
}

// A writer dropped while its threads still hold queued frames is a cancelled one.
TEST(MovieWriter, AWriterDroppedBeforeFinishLeavesNoFile) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("cancelled.mp4");
    {
        std::string error;
        auto writer =
            platform::MovieWriter::Open(path, Settings(platform::MovieContainer::Mp4, 2), &error);
        ASSERT_TRUE(writer) << error;
        std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 3);
        for (int n = 0; n < 30; ++n) ASSERT_TRUE(WriteNumbered(*writer, n, frame));
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The file may grow only to 16 KiB: the encoder thread's failure to write reaches the caller
// through a later WriteFrame or through Finish, and the cut file is removed. Run in a child
// process, whose file-size limit is its own.
TEST(MovieWriter, AFailureToWriteIsReportedToTheCaller) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("full.mp4");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 << 10, 16 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        auto writer =
            platform::MovieWriter::Open(path, Settings(platform::MovieContainer::Mp4, 0), &error);
        if (!writer) ::_exit(3);
        // Noise compresses badly: the file passes the limit within a few frames.
        std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 3);
        std::uint32_t seed = 1;
        bool refused = false;
        for (int n = 0; n < 200 && !refused; ++n) {
            for (auto& b : frame) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
            refused = !writer->WriteFrame(frame.data(), kWidth * 3);
        }
        const bool finished = !refused && writer->Finish();
        writer.reset();
        ::_exit(finished ? 1 : std::filesystem::exists(path) ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: reported as written; 2: the cut file was left; "
                                         "3: the writer did not open";
}

// The same frames give the same file whatever the memory the encoders were given held before:
// renders side by side in one process reuse each other's freed memory. x264's AVX-512 routines
// let bytes of its buffers that nothing wrote decide how frames were coded, so on such a
// processor a movie then differed from the same movie written alone in a run of frames up to
// the next key frame. A child process fills every block it allocates with a set byte (glibc's
// perturbation) and writes a diagonal ramp that moves, in the default coding and with fixed key
// frames; its file must be the file of a child that allocates as usual.
TEST(MovieWriter, TheSameFramesGiveTheSameBytesWhateverMemoryHeld) {
    zmtest::TempDir dir;
    // 0: as usual; otherwise every new block holds fill ^ 0xff and every freed one fill.
    const auto write = [&](const std::string& path, int keyFrameInterval, int fill) {
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) {
            if (fill && ::mallopt(M_PERTURB, fill) != 1) ::_exit(6);
            platform::MovieSettings s = Settings(platform::MovieContainer::Mp4, 0);
            s.keyFrameInterval = keyFrameInterval;
            std::string error;
            auto writer = platform::MovieWriter::Open(path, s, &error);
            if (!writer) ::_exit(3);
            std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 3);
            for (int n = 0; n < 75; ++n) {
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const auto v = std::uint8_t(x * 2 + y + n * 3);
                        std::uint8_t* p = &frame[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
                        p[0] = v;
                        p[1] = std::uint8_t(255 - v);
                        p[2] = std::uint8_t(v * 3);
                    }
                if (!writer->WriteFrame(frame.data(), kWidth * 3)) ::_exit(4);
            }
            ::_exit(writer->Finish() ? 0 : 5);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (const int keys : {0, 25}) {
        SCOPED_TRACE(keys ? "fixed key frames" : "the encoder's own coding");
        const std::string plain = dir.Path("plain" + std::to_string(keys) + ".mp4");
        ASSERT_EQ(0, write(plain, keys, 0));
        ASSERT_GT(std::filesystem::file_size(plain), 1000u);
        for (const int fill : {0x01, 0x3f, 0xc4}) {
            SCOPED_TRACE("fill byte " + std::to_string(fill));
            const std::string filled = dir.Path("filled.mp4");
            const int status = write(filled, keys, fill);
            // An allocator of its own (the sanitizers') takes no fill byte.
            if (status == 6) GTEST_SKIP() << "this allocator takes no fill byte";
            ASSERT_EQ(0, status) << "3: not opened; 4: a frame refused; 5: not finished";
            EXPECT_TRUE(slurp(filled) == slurp(plain)) << "differs from the file of plain memory";
        }
    }
}

}  // namespace
