// The media reader component: formats, stream codes, frame order and times, frame-accurate
// seeking, audio continuity, and files that are damaged or not media at all.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/reader/ReaderHarness.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"

using com::ComPtr;
using namespace zmtest;

namespace {

// Writes media files of known content, one for each row of a table, and checks the formats,
// frames, samples, times and codes that a reader gives back for them. Pictures carry their frame
// number and PCM samples follow a formula, so a test can tell which frame or sample arrived, not
// just that one did. The usual path runs from Rows through PathOf, which encodes a file on first
// use, to OpenStarted and then ReadNext or ReadAll. Loops over the table skip rows whose encoder
// is absent. A reader has to be opened and then started before it delivers samples. The last tests
// exercise the module's class factory and its registration.
constexpr HRESULT kNoAudio = MakeHr(0xa0010012);
// A file without video answers with this code both from GetVideoFormat and from a read of the
// video stream; kNoAudio does the same for sound.
constexpr HRESULT kNoVideo = MakeHr(0xa0010023);
// Neither the end nor a broken stream: the damaged-file test calls again when it gets this code.
// Its top bit is set, so FAILED is true for it and callers have to compare with the code itself.
constexpr HRESULT kNoSample = MakeHr(0xabcdef01);

// The name is both the file name and the key under which PathOf remembers the path, so two rows
// with the same name would share the first row's file.
struct MediaRow {
    const char* name;
    // Used to write the file and again as the expected values, so a changed size or rate needs no
    // change in most checks.
    MediaSpec spec;
    bool lossless;  // frames and samples come back bit for bit
};

// Picture size, frame rate, frame count, channels and sample rate keep the defaults of MediaSpec.
// Several tests also expect a length of 2.0 seconds as a literal, so defaults that give another
// length would break them.
MediaSpec Spec(const char* container, AVCodecID video, AVCodecID audio, int bFrames = 0) {
    MediaSpec s;
    s.container = container;
    s.video = video;
    s.audio = audio;
    s.bFrames = bFrames;
    return s;
}

// Takes the spec by value, so it can wrap a call of Spec inside the table and hand back the
// changed copy.
MediaSpec Audio(MediaSpec s, int channels, int rate) {
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

// The order matters, since tests take rows by index: 0 is raw video with PCM, 4 is MP4 with
// B-frames and 8 is the stereo WAV file. New rows belong at the end.
const std::vector<MediaRow>& Rows() {
    static const std::vector<MediaRow> rows = {
        {"avi_raw_pcm", Spec("avi", AV_CODEC_ID_RAWVIDEO, AV_CODEC_ID_PCM_S16LE), true},
        {"avi_mjpeg_pcm", Spec("avi", AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_S16LE), false},
        {"avi_mpeg4_mp2", Spec("avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2, 2), false},
        {"avi_h264", Spec("avi", AV_CODEC_ID_H264, AV_CODEC_ID_NONE), false},
        {"mp4_h264_aac", Spec("mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 2), false},
        {"mov_h264_aac", Spec("mov", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 2), false},
        {"ps_mpeg2_mp2", Spec("vob", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 2), false},
        {"mp4_video_only", Spec("mp4", AV_CODEC_ID_H264, AV_CODEC_ID_NONE), false},
        {"wav_audio_only", Spec("wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE), true},
        {"m4a_audio_only", Spec("mp4", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC), false},
        {"wav_mono_22k", Audio(Spec("wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE), 1, 22050),
         true},
        {"mp4_six_channels_48k", Audio(Spec("mp4", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC), 6, 48000),
         false},
    };
    return rows;
}

// Every file of the table, written once for the whole suite.
const std::string& PathOf(const MediaRow& row) {
    // Adding to a map does not move its other entries, so a reference returned earlier stays valid
    // while later calls add paths.
    static std::map<std::string, std::string> paths;
    static const std::string dir = SuiteDir("reader");
    auto it = paths.find(row.name);
    if (it != paths.end()) return it->second;
    // The extension is the container's name: the row m4a_audio_only becomes m4a_audio_only.mp4.
    const std::string path = dir + "/" + row.name + "." + row.spec.container;
    std::string why;
    // A failed write is reported without stopping the test, and the path is stored all the same,
    // so the failure appears once for the row and later calls do not try again.
    if (!WriteTestMedia(path, row.spec, &why)) ADD_FAILURE() << row.name << ": " << why;
    return paths[row.name] = path;
}

// A stream the row does not have needs no encoder and counts as available. Ask this before PathOf,
// which records a test failure when a file cannot be written.
bool Available(const MediaRow& row) {
    return (row.spec.video == AV_CODEC_ID_NONE || HasEncoder(row.spec.video)) &&
           (row.spec.audio == AV_CODEC_ID_NONE || HasEncoder(row.spec.audio));
}

// EXPECT is used because ASSERT works only in functions that return void. A reader therefore comes
// back even if opening failed, and the caller's own checks have to stop the test.
ComPtr<IMediaReader> OpenStarted(const std::string& path) {
    ComPtr<IMediaReader> r = NewReader();
    EXPECT_EQ(S_OK, OpenPath(r.get(), path));
    EXPECT_EQ(S_OK, r->StartReading());
    return r;
}

// All frames from the current position to the end.
std::vector<Sample> ReadAll(IMediaReader* r, int kind, int limit = 100000) {
    std::vector<Sample> out;
    // The limit keeps a reader that never reports its end from hanging the test. Reaching it
    // records no failure here, so the callers' checks of count or length have to catch it.
    for (int i = 0; i < limit; ++i) {
        Sample s = ReadNext(r, kind);
        // Samples read before a failure are still returned, so the caller's count shows how far
        // the stream got.
        if (s.hr != S_OK) {
            EXPECT_EQ(kEnd, s.hr);
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The number comes from the picture alone, independent of the time stamps. The sample must hold a
// full frame of the spec's size, since the buffer's length is not passed on.
int FrameNumber(const Sample& s, const MediaSpec& spec) {
    return PatternNumber(s.bytes.data(), spec.width, spec.height);
}

TEST(MediaReader, ReportsTheFormatsAndDurationOfEachFile) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row)) continue;
        ComPtr<IMediaReader> r = NewReader();
        // The reader is not started here: formats and duration have to be known from opening
        // alone.
        ASSERT_EQ(S_OK, OpenPath(r.get(), PathOf(row)));
        int w = 0, h = 0, d = 0, ch = 0, rate = 0, bits = 0;
        const HRESULT video = r->GetVideoFormat(&w, &h, &d);
        const HRESULT audio = r->GetAudioFormat(&ch, &rate, &bits);
        if (row.spec.video != AV_CODEC_ID_NONE) {
            EXPECT_EQ(S_OK, video);
            EXPECT_EQ(row.spec.width, w);
            EXPECT_EQ(row.spec.height, h);
            // Depth and sample size describe what the reader delivers, not what the file stores:
            // H.264 still reports 24 and AAC still reports 16.
            EXPECT_EQ(24, d);
        } else {
            EXPECT_EQ(kNoVideo, video);
        }
        if (row.spec.audio != AV_CODEC_ID_NONE) {
            EXPECT_EQ(S_OK, audio);
            EXPECT_EQ(row.spec.channels, ch);
            EXPECT_EQ(row.spec.sampleRate, rate);
            EXPECT_EQ(16, bits);
        } else {
            EXPECT_EQ(kNoAudio, audio);
        }
        // Starts at a value no file can have, so S_OK without a written result fails the check
        // below.
        double duration = -1.0;
        EXPECT_EQ(S_OK, r->GetDuration(&duration));
        EXPECT_NEAR(2.0, duration, 0.1);
    }
}

TEST(MediaReader, ReadingAMissingStreamGivesItsCode) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row)) continue;
        if (row.spec.video != AV_CODEC_ID_NONE && row.spec.audio != AV_CODEC_ID_NONE) continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        // Rows with both streams were skipped and no row lacks both, so if video is present the
        // absent stream is audio.
        const int missing = row.spec.video == AV_CODEC_ID_NONE ? kVideo : kAudio;
        const Sample s = ReadOne(r.get(), missing);
        EXPECT_EQ(missing == kVideo ? kNoVideo : kNoAudio, s.hr);
        EXPECT_TRUE(s.bytes.empty());
    }
}

TEST(MediaReader, DeliversEveryFrameInOrderWithItsTimesThenEndOfStream) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row) || row.spec.video == AV_CODEC_ID_NONE) continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        const auto frames = ReadAll(r.get(), kVideo);
        // Has to stop the test on a mismatch, because frames[0] is read next.
        ASSERT_EQ(static_cast<size_t>(row.spec.frames), frames.size());
        const double period = 1.0 / row.spec.fps;
        // The first frame starts the file, or follows a decoder's reordering delay of a frame
        // (B-frames in a container that stores decoding times only).
        const double first = frames[0].start;
        EXPECT_GE(first, -1e-6);
        EXPECT_LE(first, period + 1e-6);
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            // Rows of pixels carry no padding, so the size is exact. It is asserted before
            // FrameNumber, which reads the buffer on the strength of it.
            ASSERT_EQ(static_cast<size_t>(row.spec.width * row.spec.height * 3),
                      frames[i].bytes.size());
            EXPECT_EQ(static_cast<int>(i), FrameNumber(frames[i], row.spec));
            // Times count from the first frame's start, so a delayed file passes if its spacing is
            // even: at 25 frames a second, a first start of 0.04 puts frame 10 at 0.44. The
            // millisecond leaves room for containers that round their time stamps.
            EXPECT_NEAR(first + i * period, frames[i].start, 1e-3);
            EXPECT_NEAR(frames[i].start + period, frames[i].end, 1e-3);
        }
        // The end stays the end.
        EXPECT_EQ(kEnd, ReadOne(r.get(), kVideo).hr);
        EXPECT_EQ(kEnd, ReadOne(r.get(), kVideo).hr);
    }
}

TEST(MediaReader, UncompressedFramesAreBottomUpBlueGreenRed) {
    // This needs the raw video row, since a lossy codec would shift the exact values 0 and 255.
    const MediaRow& row = Rows()[0];
    ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
    const Sample s = ReadNext(r.get(), kVideo);
    ASSERT_EQ(S_OK, s.hr);
    // Frame 0 has no white cell: every pixel is pure red, stored blue, green, red.
    for (size_t i = 0; i < s.bytes.size(); i += 3) {
        ASSERT_EQ(0, s.bytes[i]);
        ASSERT_EQ(0, s.bytes[i + 1]);
        ASSERT_EQ(255, s.bytes[i + 2]);
    }
    // Frame 1 has only the top-left cell white: in a bottom-up frame that is the last rows.
    const Sample s1 = ReadNext(r.get(), kVideo);
    ASSERT_EQ(S_OK, s1.hr);
    // The top row of the picture begins after height - 1 rows of width * 3 bytes. For a picture of
    // 160 by 128 that is 127 * 480 = 60960.
    const size_t row0 = 0, lastRow = static_cast<size_t>(row.spec.height - 1) * row.spec.width * 3;
    // The first byte of a pixel is its blue part, which is 0 in red and 255 in white, so one byte
    // tells the two apart.
    EXPECT_EQ(0, s1.bytes[row0]);       // bottom-left pixel: red
    EXPECT_EQ(255, s1.bytes[lastRow]);  // top-left pixel: white
}

TEST(MediaReader, FrameAfterASeekIsTheFrameCoveringThePosition) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row) || row.spec.video == AV_CODEC_ID_NONE) continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        // A straight read serves as the reference. The expected frame is then found from the spans
        // actually delivered, which also holds for files whose first frame starts late.
        const auto all = ReadAll(r.get(), kVideo);
        ASSERT_EQ(static_cast<size_t>(row.spec.frames), all.size());
        const double period = 1.0 / row.spec.fps;
        // Forward, backward, onto a frame's start, inside a frame, near the end.
        for (double position : {0.5 * period, 1.0, 13 * period, 7.5 * period, 0.0, 48.5 * period,
                                25.2 * period, 3 * period}) {
            SCOPED_TRACE(position);
            // The first seek comes after the reader has reported its end, so seeking has to bring
            // it back from there.
            EXPECT_EQ(S_OK, r->SeekTo(position));
            const Sample s = ReadNext(r.get(), kVideo);
            ASSERT_EQ(S_OK, s.hr);
            // The frame whose span holds the position; before the first frame, the first.
            int expected = 0;
            // Passes over frames that have already ended. At 25 frames a second from 0, position
            // 0.30 passes frame 6, which ends at 0.28, and stays on frame 7, which ends at 0.32. A
            // position on a boundary belongs to the later frame, and the 1e-9 keeps rounding from
            // changing that.
            while (expected + 1 < row.spec.frames && all[expected].end <= position + 1e-9)
                ++expected;
            EXPECT_EQ(expected, FrameNumber(s, row.spec));
            // A decoder started without the frames this one refers to could still give a readable
            // number, so the picture is compared byte for byte as well.
            EXPECT_EQ(all[expected].bytes, s.bytes);
            EXPECT_NEAR(all[expected].start, s.start, 1e-6);
            // And reading goes on from there.
            const Sample next = ReadNext(r.get(), kVideo);
            if (expected + 1 < row.spec.frames) {
                ASSERT_EQ(S_OK, next.hr);
                EXPECT_EQ(expected + 1, FrameNumber(next, row.spec));
            } else {
                EXPECT_EQ(kEnd, next.hr);
            }
        }
        // Past the end: nothing more.
        EXPECT_EQ(S_OK, r->SeekTo(10.0));
        // The seek itself succeeds; only the next read shows that nothing is left.
        EXPECT_EQ(kEnd, ReadNext(r.get(), kVideo).hr);
    }
}

TEST(MediaReader, SeekBeforeStartReadingPositionsTheFirstFrame) {
    const MediaRow& row = Rows()[4];  // mp4 with B-frames
    if (!Available(row)) GTEST_SKIP();
    ComPtr<IMediaReader> r = NewReader();
    ASSERT_EQ(S_OK, OpenPath(r.get(), PathOf(row)));
    // The position has to survive StartReading and apply to both streams, which the video and
    // audio reads below check separately.
    EXPECT_EQ(S_OK, r->SeekTo(1.0));
    EXPECT_EQ(S_OK, r->StartReading());
    const Sample s = ReadNext(r.get(), kVideo);
    ASSERT_EQ(S_OK, s.hr);
    // Frames count from 0, so at 25 frames a second the one starting at 1.0 is number 25.
    EXPECT_EQ(25, FrameNumber(s, row.spec));
    const Sample a = ReadNext(r.get(), kAudio);
    ASSERT_EQ(S_OK, a.hr);
    // An AAC frame usually holds 1024 samples, about 23 ms at this rate, so being right to one
    // sample means the block was cut at the position.
    EXPECT_NEAR(1.0, a.start, 1.0 / 44100);
}

// Interleaved 16-bit samples of a block.
std::vector<std::int16_t> Samples(const Sample& s) {
    std::vector<std::int16_t> out(s.bytes.size() / 2);
    // Copying avoids reading the byte buffer through a pointer of another type. An odd last byte
    // would be dropped by the halving above.
    std::memcpy(out.data(), s.bytes.data(), out.size() * 2);
    return out;
}

TEST(MediaReader, AudioBlocksJoinWithoutGapAndCarryEverySample) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row) || row.spec.audio == AV_CODEC_ID_NONE) continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        const auto blocks = ReadAll(r.get(), kAudio);
        ASSERT_FALSE(blocks.empty());
        // The bytes of one sample across all channels: 4 for stereo, 12 for six channels.
        const int frameBytes = row.spec.channels * 2;
        std::int64_t samples = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_GT(blocks[i].bytes.size(), 0u);
            ASSERT_EQ(0u, blocks[i].bytes.size() % frameBytes);
            const std::int64_t n = static_cast<std::int64_t>(blocks[i].bytes.size()) / frameBytes;
            EXPECT_NEAR(blocks[i].start + static_cast<double>(n) / row.spec.sampleRate,
                        blocks[i].end, 1e-9);
            if (i > 0) {
                // This comparison allows only a few units in the last place, so time stamps
                // rounded by a container would show up as gaps.
                EXPECT_DOUBLE_EQ(blocks[i - 1].end, blocks[i].start);
            }
            if (row.lossless) {
                const auto pcm = Samples(blocks[i]);
                for (std::int64_t k = 0; k < n; ++k)
                    for (int c = 0; c < row.spec.channels; ++c)
                        ASSERT_EQ(PcmSample(samples + k, c), pcm[k * row.spec.channels + c])
                            << "sample " << samples + k;
            }
            // Counts across blocks, so the formula's index runs on: after a first block of 1024
            // samples, the second is compared from sample 1024.
            samples += n;
        }
        if (row.lossless) {
            EXPECT_NEAR(0.0, blocks.front().start, 1e-9);
        }
        // Every sample of the file, give or take an encoder's padding.
        EXPECT_NEAR(2.0, static_cast<double>(samples) / row.spec.sampleRate, 0.05);
    }
}

TEST(MediaReader, AudioAfterASeekStartsAtThePositionExactly) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row) || row.spec.audio == AV_CODEC_ID_NONE) continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        for (double position : {1.25, 0.3, 1.9}) {
            SCOPED_TRACE(position);
            r->SeekTo(position);
            const Sample s = ReadNext(r.get(), kAudio);
            ASSERT_EQ(S_OK, s.hr);
            // The first sample is the one covering the position.
            EXPECT_LE(s.start, position + 1e-9);
            EXPECT_GT(s.start, position - 1.0 / row.spec.sampleRate);
            if (row.lossless) {
                // At 22050 samples a second, position 1.25 falls at 27562.5, so sample 27562
                // covers it. The 1e-9 keeps a product that rounds to just under a whole number
                // from giving the sample before.
                const auto first =
                    static_cast<std::int64_t>(std::floor(position * row.spec.sampleRate + 1e-9));
                const auto pcm = Samples(s);
                for (int c = 0; c < row.spec.channels; ++c) EXPECT_EQ(PcmSample(first, c), pcm[c]);
            }
            const Sample next = ReadNext(r.get(), kAudio);
            // After the seek to 1.9 a single block may reach the end, so a second one is compared
            // only if it exists.
            if (next.hr == S_OK) {
                EXPECT_DOUBLE_EQ(s.end, next.start);
            }
        }
    }
}

TEST(MediaReader, PullingOneStreamToTheEndLeavesTheOtherWhole) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (!Available(row) || row.spec.video == AV_CODEC_ID_NONE ||
            row.spec.audio == AV_CODEC_ID_NONE)
            continue;
        ComPtr<IMediaReader> r = OpenStarted(PathOf(row));
        const Sample first = ReadNext(r.get(), kVideo);
        ASSERT_EQ(S_OK, first.hr);
        // Video data stored between the audio blocks has to be kept while the audio runs to its
        // end. If it were dropped, frames would be missing below.
        const auto audio = ReadAll(r.get(), kAudio);
        EXPECT_NEAR(2.0, audio.back().end, 0.05);
        const auto video = ReadAll(r.get(), kVideo);
        // One fewer than the file holds, because frame 0 was read before the audio; the numbers
        // below therefore start at 1.
        ASSERT_EQ(static_cast<size_t>(row.spec.frames - 1), video.size());
        for (size_t i = 0; i < video.size(); ++i)
            EXPECT_EQ(static_cast<int>(i + 1), FrameNumber(video[i], row.spec));
    }
}

TEST(MediaReader, CallsOutOfOrderOrWithBadArgumentsFailWithCodes) {
    const MediaRow& row = Rows()[0];
    ComPtr<IMediaReader> r = NewReader();
    int a = 0, b = 0, c = 0;
    double d = 0.0;
    // The code's value is not fixed here. It becomes the reference that the other calls on a
    // reader without a file must match.
    const HRESULT notOpen = r->GetVideoFormat(&a, &b, &c);
    EXPECT_TRUE(FAILED(notOpen));
    EXPECT_EQ(notOpen, r->GetAudioFormat(&a, &b, &c));
    EXPECT_EQ(notOpen, r->GetDuration(&d));
    EXPECT_EQ(notOpen, r->StartReading());
    EXPECT_EQ(notOpen, ReadOne(r.get(), kVideo).hr);
    EXPECT_EQ(S_OK, r->CloseFile());

    ASSERT_EQ(S_OK, OpenPath(r.get(), PathOf(row)));
    const Sample early = ReadOne(r.get(), kVideo);  // before StartReading
    EXPECT_TRUE(FAILED(early.hr));
    // A reader that has not been started must not look finished, or a caller would take the file
    // for an empty one.
    EXPECT_NE(kEnd, early.hr);
    EXPECT_EQ(S_OK, r->StartReading());
    EXPECT_EQ(E_INVALIDARG, ReadOne(r.get(), 3).hr);
    void* data = nullptr;
    double t = 0;
    EXPECT_EQ(E_POINTER, r->ReadSample(kVideo, &data, nullptr, &t, &t));
    EXPECT_EQ(E_POINTER, r->GetVideoFormat(nullptr, &b, &c));
    // The rejected calls above must leave the reader able to deliver.
    EXPECT_EQ(S_OK, ReadOne(r.get(), kVideo).hr);
    EXPECT_EQ(S_OK, r->StopReading());
    // Stopping returns the reader to its state before StartReading, with the file still open; the
    // code for no open file comes back only after CloseFile.
    EXPECT_EQ(early.hr, ReadOne(r.get(), kVideo).hr);
    EXPECT_EQ(S_OK, r->CloseFile());
    EXPECT_EQ(notOpen, r->GetDuration(&d));
}

TEST(MediaReader, NamesThatAreNotMediaFilesFailToOpen) {
    const std::string dir = SuiteDir("reader-names");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a reader opens it.
    std::ofstream(dir + "/text.avi") << "this is not a media file at all, just some words\n";
    std::ofstream(dir + "/empty.mp4");
    // The url row points at the local machine, so it needs no outside network.
    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"missing", dir + "/none.avi"},      {"text", dir + "/text.avi"},
        {"empty", dir + "/empty.mp4"},       {"directory", dir},
        {"url", "http://127.0.0.1:9/x.mp4"}, {"empty name", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaReader> r = NewReader();
        const HRESULT hr = OpenPath(r.get(), row.path);
        EXPECT_TRUE(FAILED(hr));
        int a, b, c;
        // A failed open must leave no half-open file behind that still reports a format.
        EXPECT_TRUE(FAILED(r->GetVideoFormat(&a, &b, &c)));
    }
    ComPtr<IMediaReader> r = NewReader();
    EXPECT_TRUE(FAILED(r->OpenFile(nullptr)));
}

TEST(MediaReader, AFileNameWithAColonIsStillAFile) {
    const MediaRow& row = Rows()[0];
    // Code that takes the text before a colon for a protocol name would not find this file.
    const std::string path = SuiteDir("reader-colon") + "/take:2.avi";
    // Without options, copy_file throws if the target exists, so the directory must not hold a
    // copy from an earlier run.
    std::filesystem::copy_file(PathOf(row), path);
    ComPtr<IMediaReader> r = OpenStarted(path);
    EXPECT_EQ(0, FrameNumber(ReadNext(r.get(), kVideo), row.spec));
}

TEST(MediaReader, OpeningAnotherFileReplacesTheFirst) {
    ComPtr<IMediaReader> r = NewReader();
    ASSERT_EQ(S_OK, OpenPath(r.get(), PathOf(Rows()[0])));
    const MediaRow& wav = Rows()[8];
    // There is no CloseFile in between, so the second open has to let go of the first file itself.
    ASSERT_EQ(S_OK, OpenPath(r.get(), PathOf(wav)));
    int a, b, c;
    // The first file had video and this one has none, so the code shows that the old format is
    // gone.
    EXPECT_EQ(kNoVideo, r->GetVideoFormat(&a, &b, &c));
    EXPECT_EQ(S_OK, r->StartReading());
    EXPECT_EQ(S_OK, ReadNext(r.get(), kAudio).hr);
}

// Damaged copies of a good file: cut short, or with bytes overwritten. Each either fails to
// open with a failure code, or reads to its end within a bounded number of calls.
TEST(MediaReader, DamagedFilesFailOrEndButNeverHang) {
    const std::string dir = SuiteDir("reader-damaged");
    for (const auto& row : Rows()) {
        if (!Available(row)) continue;
        std::ifstream in(PathOf(row), std::ios::binary);
        const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
        // The fixed offsets below go up to 600 and have to lie inside the file.
        ASSERT_GT(good.size(), 1000u);
        struct Damage {
            std::string name;
            std::vector<char> bytes;
        };
        std::vector<Damage> cases;
        for (size_t cut : {size_t{4}, size_t{12}, size_t{100}, size_t{600}, good.size() / 4,
                           good.size() / 2, good.size() - 7})
            cases.push_back({"cut at " + std::to_string(cut), {good.begin(), good.begin() + cut}});
        for (size_t at :
             {size_t{8}, size_t{40}, size_t{200}, good.size() / 3, good.size() * 2 / 3}) {
            Damage d{"flipped at " + std::to_string(at), good};
            // XOR with a nonzero value changes each byte it touches, and the minimum keeps the run
            // inside the file. In a file of 2000 bytes, damage at two thirds covers bytes 1333 to
            // 1396.
            for (size_t k = at; k < std::min(good.size(), at + 64); ++k) d.bytes[k] ^= 0x5A;
            cases.push_back(std::move(d));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ", " + c.name);
            // Static, so the count runs on across rows and each damaged copy gets its own name.
            static int serial = 0;
            const std::string path =
                dir + "/" + std::to_string(++serial) + row.name + "." + row.spec.container;
            std::ofstream(path, std::ios::binary)
                .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
            ComPtr<IMediaReader> r = NewReader();
            const HRESULT hr = OpenPath(r.get(), path);
            if (hr != S_OK) {
                // Refusing the file is a valid outcome, but a success code other than S_OK, such
                // as S_FALSE, is not.
                EXPECT_TRUE(FAILED(hr));
                continue;
            }
            ASSERT_EQ(S_OK, r->StartReading());
            for (int kind : {kVideo, kAudio}) {
                HRESULT last = S_OK;
                // ReadOne is used so that each kNoSample counts against the limit. Running out of
                // calls leaves S_OK or kNoSample in last, which fails the check below.
                for (int calls = 0; calls < 20000 && (last == S_OK || last == kNoSample); ++calls)
                    last = ReadOne(r.get(), kind).hr;
                EXPECT_TRUE(last == kEnd || last == kNoVideo || last == kNoAudio)
                    << std::hex << last;
            }
            // The results are left unchecked, as a damaged file may have nothing at this position;
            // the calls only have to return.
            r->SeekTo(0.7);
            ReadOne(r.get(), kVideo);
            ReadOne(r.get(), kAudio);
            // Releases the reader before its file is removed.
            r.reset();
            std::filesystem::remove(path);
        }
    }
}

TEST(MediaReaderModule, ServesOnlyItsClassAndStaysLoadedWhileObjectsLive) {
    auto& m = ReaderModule::Get();
    ASSERT_NE(nullptr, m.getClassObject);
    com::ComPtr<IClassFactory> factory;
    const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              m.getClassObject(other, IID_IClassFactory, factory.put_void()));
    // COM requires a failed request to leave null in the out pointer.
    EXPECT_EQ(nullptr, factory.get());
    // Holds only if the tests run earlier in this process have released their readers.
    EXPECT_EQ(S_OK, m.canUnloadNow());
    {
        ComPtr<IMediaReader> r = NewReader();
        EXPECT_EQ(S_FALSE, m.canUnloadNow());
        ComPtr<IDispatch> d;
        EXPECT_EQ(S_OK, r->QueryInterface(IID_IDispatch, d.put_void()));
        ComPtr<IUnknown> u1, u2;
        r->QueryInterface(IID_IUnknown, u1.put_void());
        d->QueryInterface(IID_IUnknown, u2.put_void());
        // COM identity: asking for IUnknown through different interfaces of one object must give
        // the same pointer.
        EXPECT_EQ(u1.get(), u2.get());
    }
    // The block's end released the reader and the three other pointers to it; one leaked reference
    // would still give S_FALSE.
    EXPECT_EQ(S_OK, m.canUnloadNow());
}

}  // namespace

namespace {

TEST(MediaReaderModule, RegistrationMakesTheClassCreatableByItsIdAndProgId) {
    zmtest::TempRegistry registry;
    auto* handle = ReaderModule::Get().handle;
    ASSERT_NE(nullptr, handle);
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    ASSERT_NE(nullptr, reg);
    ASSERT_NE(nullptr, unreg);
    ASSERT_EQ(S_OK, reg());
    CLSID found{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"ZorvanReader.MediaReader", &found));
    EXPECT_TRUE(found == CLSID_MediaReader);
    {
        // Declared in an inner block so that the reader is released before the class is
        // unregistered.
        ComPtr<IMediaReader> r;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MediaReader, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IMediaReader, r.put_void()));
        ASSERT_TRUE(r);
        EXPECT_EQ(S_OK, OpenPath(r.get(), PathOf(Rows()[0])));
        // Late-bound calls find the operations through the registered type library.
        ComPtr<IDispatch> d;
        ASSERT_EQ(S_OK, r->QueryInterface(IID_IDispatch, d.put_void()));
        std::u16string method = u"GetDuration";
        LPOLESTR names[] = {method.data()};
        DISPID id = 0;
        ASSERT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id));
        // Late-bound callers may store this number, so it has to stay the same when methods are
        // added or moved.
        EXPECT_EQ(9, id);
        double seconds = 0.0;
        VARIANT arg;
        VariantInit(&arg);
        // GetDuration writes through a pointer, so the variant refers to seconds instead of
        // holding a value.
        arg.vt = VT_R8 | VT_BYREF;
        arg.pdblVal = &seconds;
        DISPPARAMS params{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(S_OK, d->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, &result, nullptr,
                                  nullptr));
        EXPECT_NEAR(2.0, seconds, 0.1);
    }
    ASSERT_EQ(S_OK, unreg());
    ComPtr<IMediaReader> gone;
    // Both ways to the class, its id and its ProgID, have to stop working after unregistration.
    EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_MediaReader, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IMediaReader, gone.put_void())));
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"ZorvanReader.MediaReader", &found)));
}

}  // namespace
