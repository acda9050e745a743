// The MPEG Layer-3 segment: an audio item like the WAV segment, whose spans are those of a
// decode of the whole file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/ResultCodes.h"
#include "platform/audio/Mp3Decoder.h"
#include "platform/writers/AudioEncoder.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/FfmpegCli.h"

using com::ComPtr;
using zmtest::AudioBlock;

namespace {

struct Mp3Segment : zmtest::SegmentOf {
    explicit Mp3Segment(const std::string& path = "") : SegmentOf(CLSID_MPEG3AudioSegment, path) {}
};

// The whole file decoded from its start, as the float record the converter takes.
zmtest::WavContents DecodeWhole(const std::string& path) {
    platform::Mp3Decoder d;
    EXPECT_TRUE(d.Open(path));
    zmtest::WavContents w;
    const platform::WAVEFORMATEX f = d.Format();
    w.format.resize(sizeof f);
    std::memcpy(w.format.data(), &f, sizeof f);
    std::vector<std::uint8_t> chunk(4096 * f.nBlockAlign);
    for (std::int64_t n; (n = d.Read(chunk)) > 0;)
        w.data.insert(w.data.end(), chunk.begin(), chunk.begin() + n * f.nBlockAlign);
    return w;
}

std::vector<std::uint8_t> Render(IMediaSampleSource* src, double t0, double t1, double span) {
    std::vector<std::uint8_t> out;
    for (double t = t0; t < t1 - 1e-9; t += span) {
        const AudioBlock b = zmtest::Samples(src, t, std::min(t1, t + span));
        EXPECT_EQ(S_OK, b.hr);
        out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    }
    return out;
}

}  // namespace

TEST(MPEG3AudioSegment, ItemBehaviour) {
    Mp3Segment seg;
    int streams = 0;
    EXPECT_EQ(S_OK, seg.source->GetStreamsAvail(&streams));
    EXPECT_EQ(SAMPLE_STREAM_AUDIO, streams);
    ComPtr<ITrimMedia> trim;
    EXPECT_EQ(E_NOINTERFACE, seg.object.As(&trim));
    EXPECT_EQ(nullptr, trim.get());
    zmtest::SetFilename(seg.object.get(), "C:\\Music\\track.mp3");
    EXPECT_EQ("track", zmtest::NameOf(seg.object.get()));
    GUID type{};
    EXPECT_EQ(S_OK, seg.object->GetMediaType(&type));
    EXPECT_EQ(IID_IMPEG3AudioSegment, type);
    // A file that cannot be opened fails the pass.
    EXPECT_EQ(MEDIA_E_WAVEOPEN, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
}

// Spans read in order, and spans read after a jump, hold the samples of a decode from the
// start: exactly at the file's own rate, within -80 dB when resampled.
TEST(MPEG3AudioSegment, SpansMatchADecodeFromTheStart) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("tone.mp3");
    ASSERT_TRUE(platform::WriteMp3File(path, 2, 44100, zmtest::TestSignal(2, 44100, 2.0)));
    const zmtest::WavContents decoded = DecodeWhole(path);
    ASSERT_GT(decoded.data.size(), 44100u * 8);

    struct Row {
        const char* name;
        int channels, rate;
    } rows[] = {{"native rate", 2, 44100}, {"resampled to 48000 mono", 1, 48000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const platform::WAVEFORMATEX out =
            platform::MakePcmFormat(std::uint16_t(row.channels), std::uint32_t(row.rate), 16);
        const auto whole = zmtest::ConvertWhole(decoded, out);
        Mp3Segment seg(path);
        ASSERT_EQ(S_OK, seg.source->SetAudioFormat(row.channels, row.rate, 16));
        const auto inOrder = Render(seg.source.get(), 0.0, 1.5, 0.1);
        const auto jumped = Render(seg.source.get(), 0.7777, 1.2, 1.0 / 30);
        const std::size_t at = zmtest::FrameAt(0.7777, out.nSamplesPerSec) * out.nBlockAlign;
        ASSERT_GE(whole.size(), at + jumped.size());
        const auto ref0 = zmtest::Bytes(whole, 0, inOrder.size());
        const auto ref1 = zmtest::Bytes(whole, at, jumped.size());
        EXPECT_EQ(ref0, inOrder);
        if (row.rate == 44100) {
            EXPECT_EQ(ref1, jumped);
        } else {
            EXPECT_LE(zmtest::DifferenceDb(ref1, jumped), -80.0);
        }
    }
}

TEST(MPEG3AudioSegment, RecordIsSavedUnderItsOwnClass) {
    zmtest::TempDir dir;
    const std::string media = dir.Path("t.mp3");
    ASSERT_TRUE(platform::WriteMp3File(media, 1, 22050, zmtest::TestSignal(1, 22050, 0.2)));
    Mp3Segment seg(media);
    const std::string recordPath = dir.Path("r.bin");
    int fd = ::open(recordPath.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(S_OK, seg.object->SaveToDisk(fd));
    ASSERT_EQ(620, ::lseek(fd, 0, SEEK_CUR));
    ASSERT_EQ(280, ::lseek(fd, 280, SEEK_SET));
    Mp3Segment loaded;
    EXPECT_EQ(S_OK, loaded.object->LoadFromDisk(fd));
    ::lseek(fd, 0, SEEK_SET);
    std::uint8_t clsid[16];
    ASSERT_EQ(16, ::read(fd, clsid, 16));
    ::close(fd);
    EXPECT_EQ(0, std::memcmp(clsid, &CLSID_MPEG3AudioSegment, 16));
    EXPECT_EQ("t", zmtest::NameOf(loaded.object.get()));
    EXPECT_EQ(media, zmtest::FilenameOf(loaded.object.get()));
}

// A stream that changes its format part-way ends at the change (silence follows), and a jump
// back decodes the first part again.
TEST(MPEG3AudioSegment, StreamEndsWhereItsFormatChanges) {
    zmtest::TempDir dir;
    const std::string first = dir.Path("a.mp3"), second = dir.Path("b.mp3"),
                      joined = dir.Path("ab.mp3");
    ASSERT_TRUE(platform::WriteMp3File(first, 2, 44100, zmtest::TestSignal(2, 44100, 0.5)));
    ASSERT_TRUE(platform::WriteMp3File(second, 1, 22050, zmtest::TestSignal(1, 22050, 0.5)));
    {
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& part : {first, second}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    Mp3Segment seg(joined);
    const auto once = Render(seg.source.get(), 0.0, 1.2, 0.1);
    ASSERT_EQ(std::size_t(52920 * 4), once.size());
    // Past the first part only silence.
    EXPECT_EQ(std::vector<std::uint8_t>(44100 * 4 / 2, 0),
              zmtest::Bytes(once, 44100 * 4 * 7 / 10, 44100 * 4 / 2));
    const auto again = Render(seg.source.get(), 0.1, 0.3, 0.1);
    EXPECT_EQ(zmtest::Bytes(once, 4410 * 4, 8820 * 4), again);
}

// Past the end of the audio, in order or after a jump, comes silence.
TEST(MPEG3AudioSegment, SpansPastTheEndAreSilence) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("short.mp3");
    ASSERT_TRUE(platform::WriteMp3File(path, 2, 44100, zmtest::TestSignal(2, 44100, 0.3)));
    Mp3Segment seg(path);
    for (double t : {0.5, 0.6, 5.0, 0.55}) {
        SCOPED_TRACE(t);
        const AudioBlock b = zmtest::Samples(seg.source.get(), t, t + 0.1);
        ASSERT_EQ(S_OK, b.hr);
        EXPECT_EQ(std::vector<std::uint8_t>(17640, 0), b.bytes);
    }
}

// Opening reads no further than the first frame, yet the length is exact when asked, with or
// without an info tag that states it, and asking for it mid-way leaves the decoding where it
// was; a seek far into a file never scanned lands on the sample a decode from the start gives.
TEST(MPEG3AudioSegment, LengthIsExactWhenAskedAndSeeksLandOnTheirSample) {
    zmtest::TempDir dir;
    const std::string tagged = dir.Path("tagged.mp3"), plain = dir.Path("plain.mp3");
    ASSERT_TRUE(platform::WriteMp3File(tagged, 2, 44100, zmtest::TestSignal(2, 44100, 3.0)));
    std::string why;
    ASSERT_TRUE(zmtest::cli::Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=3",
                                     "-c:a", "libmp3lame", "-write_xing", "0", plain},
                                    &why))
        << why;
    for (const std::string& path : {tagged, plain}) {
        SCOPED_TRACE(path);
        const zmtest::WavContents whole = DecodeWhole(path);
        platform::Mp3Decoder d;
        ASSERT_TRUE(d.Open(path));
        const std::size_t frameBytes = d.Format().nBlockAlign;
        const std::uint64_t frames = whole.data.size() / frameBytes;
        std::vector<std::uint8_t> part(1000 * frameBytes);
        ASSERT_EQ(1000, d.Read(part));
        EXPECT_EQ(frames, d.Length());
        ASSERT_EQ(1000, d.Read(part));
        EXPECT_EQ(zmtest::Bytes(whole.data, 1000 * frameBytes, part.size()), part);
        EXPECT_EQ(frames, d.Length());

        platform::Mp3Decoder fresh;
        ASSERT_TRUE(fresh.Open(path));
        const std::uint64_t target = frames - 20000;
        ASSERT_TRUE(fresh.Seek(target));
        ASSERT_EQ(1000, fresh.Read(part));
        EXPECT_EQ(zmtest::Bytes(whole.data, target * frameBytes, part.size()), part);
    }
}
