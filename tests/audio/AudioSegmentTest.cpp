// The WAV audio segment: reading spans, the file checks, the render pass, records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ResultCodes.h"
#include "platform/audio/RiffReader.h"
#include "platform/writers/AudioEncoder.h"
#include "runtime/TestHooks.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"

using com::ComPtr;
using zmtest::AudioBlock;
using zmtest::RiffBuilder;

namespace {

// Checks the audio segment by writing small WAV files to a temporary directory, opening them
// through Segment and comparing what comes back with the bytes written. Segment fixes the class id
// for SegmentOf; the tests use its object for item calls such as names, icons and records, and its
// source for the audio calls. Samples asks the source for a span and returns an AudioBlock with
// the result code, the format, the bytes and the atom. A first request begins the render pass by
// itself, but after EndRender a new BeginRender is needed, and the order of calls in the tests
// depends on that.
struct Segment : zmtest::SegmentOf {
    explicit Segment(const std::string& path = "") : SegmentOf(CLSID_AudioSegment, path) {}
};

}  // namespace

TEST(AudioSegment, SpanReadsItsBytesFromTheDataChunk) {
    zmtest::TempDir dir;
    // Two seconds of audio: 44100 frames of 2 channels x 2 bytes are 176400 bytes a second.
    const auto data = zmtest::PositionBytes(176400 * 2);
    const std::string path = dir.Path("a.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, data));
    Segment seg(path);
    const AudioBlock b = zmtest::Samples(seg.source.get(), 1.0, 1.1);
    ASSERT_EQ(S_OK, b.hr);
    // 0.1 s is 4410 frames of 4 bytes, 17640 in all, starting 176400 bytes in, at the one-second
    // mark.
    EXPECT_EQ(17640u, b.bytes.size());
    EXPECT_EQ(zmtest::Bytes(data, 176400, 17640), b.bytes);
    // Written as the same subtraction because 1.1 - 1.0 in doubles is not exactly 0.1, and
    // EXPECT_EQ compares exactly.
    EXPECT_EQ(1.1 - 1.0, b.timeLength);
    EXPECT_EQ(2, b.channels);
    EXPECT_EQ(44100, b.rate);
    EXPECT_EQ(16, b.bits);
}

// The first byte read is that of the span's first frame: rate x start rounded to the nearest
// frame (ties to even), so every offset is a whole number of blocks.
TEST(AudioSegment, SpanStartsAtItsFirstFrame) {
    // The offset is the rounded frame times the frame size. 11025 x 0.5 and 22050 x 0.25 are both
    // 5512.5, a tie that goes to the even 5512; 44100 x 0.123456 is 5444.41, so frame 5444, at 6
    // bytes a frame.
    struct Row {
        const char* name;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        double start;
        std::size_t offset;
    } rows[] = {
        {"8-bit mono at 0.5 s", 1, 11025, 8, 0.5, 5512},
        {"24-bit stereo at 0.1 s", 2, 44100, 24, 0.1, 4410 * 6},
        {"24-bit stereo between frames", 2, 44100, 24, 0.123456, 5444 * 6},
        {"16-bit mono at a tie", 1, 22050, 16, 0.25, 5512 * 2},
        {"16-bit mono at 0.3 s", 1, 22050, 16, 0.3, 6615 * 2},
    };
    zmtest::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One second of audio in the row's format, which leaves room for 0.05 s after the latest
        // start, 0.5 s.
        const auto data = zmtest::PositionBytes(row.rate * row.channels * row.bits / 8);
        const std::string path = dir.Path("o.wav");
        ASSERT_TRUE(zmtest::WritePcmWav(path, row.channels, row.rate, row.bits, data));
        Segment seg(path);
        // The output format is set to the file's own, so the bytes can be compared without a
        // conversion in between.
        EXPECT_EQ(S_OK, seg.source->SetAudioFormat(row.channels, int(row.rate), row.bits));
        const AudioBlock b = zmtest::Samples(seg.source.get(), row.start, row.start + 0.05);
        ASSERT_EQ(S_OK, b.hr);
        // An empty block would equal an empty slice of the data and pass the comparison below
        // without testing anything.
        ASSERT_FALSE(b.bytes.empty());
        EXPECT_EQ(zmtest::Bytes(data, row.offset, b.bytes.size()), b.bytes);
    }
}

// Spans of any length placed end to end deliver exactly the frames of the whole stretch.
TEST(AudioSegment, ContiguousSpansAddUpToTheWholeStretch) {
    zmtest::TempDir dir;
    const auto data = zmtest::PositionBytes(176400 * 3);
    const std::string path = dir.Path("c.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, data));
    // At 44100 Hz these spans are 4410, 1470 and 1471.47 frames. The last one cannot be a whole
    // number of frames, so its blocks have to differ in length.
    for (double span : {0.1, 1.0 / 30, 1001.0 / 30000}) {
        SCOPED_TRACE(span);
        Segment seg(path);
        std::vector<std::uint8_t> joined;
        // Rounded down, so the spans stay within 2 s of the 3 s file; 1001/30000 s gives 59 spans.
        const int count = int(2.0 / span);
        for (int k = 0; k < count; ++k) {
            // The end of one span and the start of the next come from the same product, so they
            // are the same double and leave no gap.
            const AudioBlock b = zmtest::Samples(seg.source.get(), k * span, (k + 1) * span);
            ASSERT_EQ(S_OK, b.hr);
            ASSERT_EQ(0u, b.bytes.size() % 4);
            joined.insert(joined.end(), b.bytes.begin(), b.bytes.end());
        }
        // Rounded once, over the whole stretch: 59 x 1471.47 is 86816.73, so 86817 frames. Cutting
        // each span to 1471 frames would give 86789, 28 too few.
        const std::size_t frames = std::size_t(std::nearbyint(44100 * (count * span)));
        EXPECT_EQ(frames * 4, joined.size());
        EXPECT_EQ(zmtest::Bytes(data, 0, joined.size()), joined);
    }
}

// Bytes after the `data` chunk never reach the atom: past the end of the audio comes silence.
TEST(AudioSegment, ReadStopsAtTheEndOfTheDataChunk) {
    zmtest::TempDir dir;
    // 4410 frames are 0.1 s of audio, so the span from 0.05 to 0.15 s below lies half inside the
    // data and half past its end.
    const auto data = zmtest::PositionBytes(4410 * 4);
    const std::string path = dir.Path("t.wav");
    // The LIST chunk is longer than the 8820 bytes missing from the span and is filled with a
    // nonzero byte, so a read running on past the audio would show up in the silence.
    ASSERT_TRUE(RiffBuilder()
                    .Form("RIFF", "WAVE")
                    .Chunk("fmt ", zmtest::PcmFmt(2, 44100, 16))
                    .Chunk("data", data)
                    .Chunk("LIST", std::vector<std::uint8_t>(20000, 0x5a))
                    .Write(path));
    Segment seg(path);
    const AudioBlock b = zmtest::Samples(seg.source.get(), 0.05, 0.15);
    ASSERT_EQ(S_OK, b.hr);
    // The block keeps its full length: 8820 bytes of audio, then 8820 zero bytes.
    ASSERT_EQ(17640u, b.bytes.size());
    EXPECT_EQ(zmtest::Bytes(data, 8820, 8820), zmtest::Bytes(b.bytes, 0, 8820));
    EXPECT_EQ(std::vector<std::uint8_t>(8820, 0), zmtest::Bytes(b.bytes, 8820, 8820));
    // Far past the end, and back inside after that.
    const AudioBlock far = zmtest::Samples(seg.source.get(), 10.0, 10.1);
    ASSERT_EQ(S_OK, far.hr);
    EXPECT_EQ(std::vector<std::uint8_t>(17640, 0), far.bytes);
    // Asking past the end must not leave the segment stuck there; an earlier span still reads from
    // the file.
    const AudioBlock back = zmtest::Samples(seg.source.get(), 0.0, 0.05);
    ASSERT_EQ(S_OK, back.hr);
    EXPECT_EQ(zmtest::Bytes(data, 0, 8820), back.bytes);
}

// A later, longer span gets all its bytes: the buffers grow.
TEST(AudioSegment, LongerLaterSpanIsDeliveredWhole) {
    zmtest::TempDir dir;
    const auto data = zmtest::PositionBytes(176400 * 2);
    const std::string path = dir.Path("g.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, data));
    Segment seg(path);
    // A span of 441 frames, 1764 bytes, comes first, so the one-second span after it needs a
    // hundred times the room.
    ASSERT_EQ(S_OK, zmtest::Samples(seg.source.get(), 0.0, 0.01).hr);
    const AudioBlock b = zmtest::Samples(seg.source.get(), 0.2, 1.2);
    ASSERT_EQ(S_OK, b.hr);
    EXPECT_EQ(176400u, b.bytes.size());
    // 0.2 s is frame 8820, byte 35280.
    EXPECT_EQ(zmtest::Bytes(data, 35280, 176400), b.bytes);
}

// Walks one segment through an implied begin, an end, refused requests and an explicit begin, and
// checks that the same atom object serves both passes.
TEST(AudioSegment, RenderPassOrder) {
    zmtest::TempDir dir;
    const auto data = zmtest::PositionBytes(176400);
    const std::string path = dir.Path("p.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, data));
    Segment seg(path);
    // GetSamples begins the pass by itself.
    const AudioBlock first = zmtest::Samples(seg.source.get(), 0.0, 0.1);
    ASSERT_EQ(S_OK, first.hr);
    const AudioBlock second = zmtest::Samples(seg.source.get(), 0.1, 0.2);
    ASSERT_EQ(S_OK, second.hr);
    EXPECT_EQ(first.atom.get(), second.atom.get());
    EXPECT_EQ(zmtest::Bytes(data, 17640, 17640), second.bytes);
    // After EndRender the file stays closed until BeginRender.
    EXPECT_EQ(S_OK, seg.source->EndRender());
    // Unlike a new segment, one whose pass was ended does not begin another by itself. The second
    // request shows that the first refusal did not reopen the file either.
    EXPECT_EQ(MEDIA_E_WAVEREAD, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    EXPECT_EQ(MEDIA_E_WAVEREAD, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    EXPECT_EQ(S_OK, seg.source->BeginRender());
    const AudioBlock third = zmtest::Samples(seg.source.get(), 0.2, 0.3);
    ASSERT_EQ(S_OK, third.hr);
    EXPECT_EQ(first.atom.get(), third.atom.get());
    // The new pass can start at any span: 0.2 s is byte 35280, with nothing read before it in this
    // pass.
    EXPECT_EQ(zmtest::Bytes(data, 35280, 17640), third.bytes);
}

// A format set after a pass takes effect at the next BeginRender, the atom included.
TEST(AudioSegment, NewOutputFormatReformatsTheAtomAtTheNextPass) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("f.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, zmtest::PositionBytes(176400)));
    Segment seg(path);
    ASSERT_EQ(S_OK, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    // Accepted while the pass is running, but the block that follows still has the old format: 2
    // channels and 17640 bytes.
    EXPECT_EQ(S_OK, seg.source->SetAudioFormat(1, 22050, 8));
    const AudioBlock same = zmtest::Samples(seg.source.get(), 0.1, 0.2);
    EXPECT_EQ(2, same.channels);
    EXPECT_EQ(17640u, same.bytes.size());
    // Ending and beginning the pass is what makes the new format count; a further request alone
    // would stay in the old one.
    EXPECT_EQ(S_OK, seg.source->EndRender());
    EXPECT_EQ(S_OK, seg.source->BeginRender());
    const AudioBlock b = zmtest::Samples(seg.source.get(), 0.1, 0.2);
    ASSERT_EQ(S_OK, b.hr);
    EXPECT_EQ(1, b.channels);
    EXPECT_EQ(22050, b.rate);
    EXPECT_EQ(8, b.bits);
    // 0.1 s at 22050 Hz is 2205 frames of one byte each.
    EXPECT_EQ(2205u, b.bytes.size());
}

// An output format the converter cannot make fails the pass with the conversion code; a
// value beyond the format record's fields is never cut down to another format.
TEST(AudioSegment, ImpossibleOutputFormatsFailTheConversion) {
    // Two rows would turn into valid formats if cut to 16 bits: 65538 is 65536 + 2 and would
    // become stereo, 65552 is 65536 + 16 and would become 16-bit. Both must fail instead.
    struct Row {
        const char* name;
        int channels, rate, bits;
    } rows[] = {{"channels beyond 16 bits", 65538, 44100, 16},
                {"negative channels", -1, 44100, 16},
                {"negative rate", 2, -44100, 16},
                {"highest rate", 2, 0x7FFFFFFF, 16},
                {"sample width beyond 16 bits", 2, 44100, 65552},
                {"nothing", 0, 0, 0}};
    zmtest::TempDir dir;
    const std::string path = dir.Path("i.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, zmtest::PositionBytes(17640)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Segment seg(path);
        // The setter takes any numbers and returns S_OK; the format is judged when a pass begins.
        EXPECT_EQ(S_OK, seg.source->SetAudioFormat(row.channels, row.rate, row.bits));
        EXPECT_EQ(MEDIA_E_AUDIOCONVERT, seg.source->BeginRender());
        // The failed BeginRender left no pass open, so the request tries to begin one and meets
        // the same error.
        EXPECT_EQ(MEDIA_E_AUDIOCONVERT, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    }
}

TEST(AudioSegment, BadSpanTimesAreRefused) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("n.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, zmtest::PositionBytes(17640)));
    Segment seg(path);
    // The three end times fail in different ways: NaN has no frame count, 1e300 s exceeds any
    // integer size, and 1e6 s is a countable 176,400,000,000 bytes, more than 32 bits can hold.
    // All must give the memory code.
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zmtest::Samples(seg.source.get(), 0.0, NAN).hr);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zmtest::Samples(seg.source.get(), 0.0, 1e300).hr);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zmtest::Samples(seg.source.get(), 0.0, 1e6).hr);
    // Frames before the start of the media are silence.
    const AudioBlock b = zmtest::Samples(seg.source.get(), -0.05, 0.05);
    ASSERT_EQ(S_OK, b.hr);
    EXPECT_EQ(std::vector<std::uint8_t>(8820, 0), zmtest::Bytes(b.bytes, 0, 8820));
}

// Files that cannot be rendered fail BeginRender with the code of what is wrong, never more.
TEST(AudioSegment, BrokenFilesFailBeginRender) {
    using zmtest::FmtBody;
    const auto pcm = zmtest::PcmFmt(2, 44100, 16);
    const std::vector<std::uint8_t> data(400, 1);
    // Appends the size of the extra data, low byte first, and then `present` zero bytes. The two
    // are separate so that a chunk can claim 32 extra bytes and hold only 4.
    auto withExtra = [](std::vector<std::uint8_t> fmt, std::uint16_t cb, std::size_t present) {
        fmt.push_back(std::uint8_t(cb));
        fmt.push_back(std::uint8_t(cb >> 8));
        fmt.insert(fmt.end(), present, 0);
        return fmt;
    };
    // The expected code tells how far the file got. A wrong form or a malformed fmt chunk gives
    // MEDIA_E_WAVEFORMAT, a chunk that is not there gives the reader's own not-found code, and a
    // well-formed fmt chunk with values that cannot be converted gives MEDIA_E_AUDIOCONVERT. An
    // empty file counts as a missing chunk, not as a wrong form.
    struct Row {
        const char* name;
        RiffBuilder file;
        HRESULT expected;
    } rows[] = {
        {"not RIFF", RiffBuilder().Form("RIFZ", "WAVE").Chunk("fmt ", pcm).Chunk("data", data),
         MEDIA_E_WAVEFORMAT},
        {"RIFF of another form",
         RiffBuilder().Form("RIFF", "AVI ").Chunk("fmt ", pcm).Chunk("data", data),
         MEDIA_E_WAVEFORMAT},
        {"empty file", RiffBuilder(), platform::kRiffErrorChunkNotFound},
        {"no fmt chunk", RiffBuilder().Form("RIFF", "WAVE").Chunk("data", data),
         platform::kRiffErrorChunkNotFound},
        {"no data chunk", RiffBuilder().Form("RIFF", "WAVE").Chunk("fmt ", pcm),
         platform::kRiffErrorChunkNotFound},
        {"fmt shorter than 16",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 14))
             .Chunk("data", data),
         MEDIA_E_WAVEFORMAT},
        {"extra bytes missing",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", withExtra(FmtBody(2, 1, 22050, 11100, 512, 4), 32, 4))
             .Chunk("data", data),
         MEDIA_E_WAVEFORMAT},
        {"extra size beyond the chunk",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", withExtra(FmtBody(0x11, 1, 22050, 11100, 512, 4), 65535, 2))
             .Chunk("data", data),
         MEDIA_E_WAVEFORMAT},
        {"zero channels",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 0, 44100, 0, 0, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"zero rate",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 2, 0, 0, 4, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"zero block alignment",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 0, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"block alignment off",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 3, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"65535 channels",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 65535, 44100, 0, 65534, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"huge rate",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 2, 0xffffffff, 0, 4, 16))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"12-bit PCM in 3-byte frames",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", FmtBody(1, 1, 44100, 132300, 3, 12))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"unknown tag",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", withExtra(FmtBody(0x7777, 1, 44100, 88200, 2, 16), 0, 0))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"extensible without its extra",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", withExtra(FmtBody(0xFFFE, 2, 44100, 176400, 4, 16), 0, 0))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
        {"MS ADPCM with zero block",
         RiffBuilder()
             .Form("RIFF", "WAVE")
             .Chunk("fmt ", withExtra(FmtBody(2, 1, 22050, 11100, 0, 4), 0, 0))
             .Chunk("data", data),
         MEDIA_E_AUDIOCONVERT},
    };
    zmtest::TempDir dir;
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("bad.wav");
        ASSERT_TRUE(row.file.Write(path));
        // A new segment for each row, so no state from the previous bad file carries over.
        Segment seg(path);
        EXPECT_EQ(row.expected, seg.source->BeginRender());
        // The pass is not begun: GetSamples tries again and fails the same way.
        EXPECT_EQ(row.expected, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
    }
    // Files that cannot be opened have a code of their own, apart from those for bad contents.
    Segment missing(dir.Path("none.wav"));
    EXPECT_EQ(MEDIA_E_WAVEOPEN, missing.source->BeginRender());
    // A directory must give the same code as a missing file, although Linux lets a directory be
    // opened for reading.
    Segment directory(dir.Path(""));
    EXPECT_EQ(MEDIA_E_WAVEOPEN, directory.source->BeginRender());
}

// A data chunk whose size claims more than the file holds is read up to the file's end.
TEST(AudioSegment, TruncatedDataChunkIsReadToTheEndOfTheFile) {
    zmtest::TempDir dir;
    const auto data = zmtest::PositionBytes(4000);
    const std::string path = dir.Path("cut.wav");
    // The data chunk is written by hand, as tag, size and bytes, because its size field has to
    // claim 0x7ffffff0 bytes while only 4000 follow.
    ASSERT_TRUE(RiffBuilder()
                    .Form("RIFF", "WAVE")
                    .Chunk("fmt ", zmtest::PcmFmt(2, 44100, 16))
                    .Tag("data")
                    .U32(0x7ffffff0)
                    .Raw(data)
                    .Write(path));
    Segment seg(path);
    const AudioBlock b = zmtest::Samples(seg.source.get(), 0.0, 0.1);
    // Missing audio is no error: the request succeeds, with 4000 bytes from the file and the other
    // 13640 of its 17640 bytes zero.
    ASSERT_EQ(S_OK, b.hr);
    EXPECT_EQ(data, zmtest::Bytes(b.bytes, 0, 4000));
    EXPECT_EQ(std::vector<std::uint8_t>(17640 - 4000, 0),
              zmtest::Bytes(b.bytes, 4000, 17640 - 4000));
}

// Compares interface pointers: equal ones mean that the segment hands out the icon it already has
// instead of making another.
TEST(AudioSegment, IconsAreMadeOnceEachAndTheDragIconIsTheLargeOne) {
    Segment seg;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    IUnknown* small = nullptr;
    IUnknown* drag = nullptr;
    ASSERT_EQ(S_OK, seg.object->GetMediaIcon(&a));
    ASSERT_EQ(S_OK, seg.object->GetMediaIcon(&b));
    ASSERT_EQ(S_OK, seg.object->GetSmallMediaIcon(&small));
    ComPtr<IZorvanDragObject> dragger;
    ASSERT_EQ(S_OK, seg.object.As(&dragger));
    ASSERT_EQ(S_OK, dragger->GetDragIcon(&drag));
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, drag);
    EXPECT_NE(a, small);
    // Each getter gave a reference of its own, so all four are released even though a, b and drag
    // are one object.
    for (IUnknown* p : {a, b, small, drag})
        if (p) p->Release();
}

// Checks the answers a segment gives as a storyboard item. Out values are preset to numbers the
// calls would not give, which tells a value written from one left alone.
TEST(AudioSegment, ItemBehaviour) {
    Segment seg;
    ComPtr<ITrimMedia> trim;
    ASSERT_EQ(S_OK, seg.object.As(&trim));
    // Preset to -1, so the 0.0 and 1.0 below must have been written by the call.
    double in = -1, out = -1;
    EXPECT_EQ(S_OK, trim->GetTrimPoints(&in, &out));
    EXPECT_EQ(0.0, in);
    EXPECT_EQ(1.0, out);
    // Null out pointers are allowed here, and the call still succeeds.
    EXPECT_EQ(S_OK, trim->GetTrimPoints(nullptr, nullptr));
    // The call returns S_OK but leaves the value alone: 42 is still there afterwards. A caller has
    // to set its own default first.
    double duration = 42.0;
    EXPECT_EQ(S_OK, seg.object->GetMediaDuration(&duration));
    EXPECT_EQ(42.0, duration);
    int streams = 0;
    EXPECT_EQ(S_OK, seg.source->GetStreamsAvail(&streams));
    EXPECT_EQ(SAMPLE_STREAM_AUDIO, streams);
    GUID type{};
    EXPECT_EQ(S_OK, seg.object->GetMediaType(&type));
    EXPECT_EQ(IID_IAudioSegment, type);
    ComPtr<IZorvanDragObject> drag;
    ASSERT_EQ(S_OK, seg.object.As(&drag));
    EXPECT_EQ(S_OK, drag->GetDragObjectType(&type));
    // The drag type is the general media object, while GetMediaType above names the audio segment;
    // the two answers are not interchangeable.
    EXPECT_EQ(IID_IMediaObject, type);
    // Both calls succeed without touching the value, so the preset 77 survives the two of them.
    LONG caps = 77;
    EXPECT_EQ(S_OK, drag->GetObjectCaps(&caps));
    EXPECT_EQ(S_OK, drag->GetPlacementPermission(&caps));
    EXPECT_EQ(77, caps);
    // The name is what follows the last backslash, less only the last extension, so the inner dot
    // of song.final stays. The stored path is not changed.
    zmtest::SetFilename(seg.object.get(), "D:\\x\\song.final.wav");
    EXPECT_EQ("song.final", zmtest::NameOf(seg.object.get()));
    EXPECT_EQ("D:\\x\\song.final.wav", zmtest::FilenameOf(seg.object.get()));
}

namespace {

// Stream-buffer iterators read raw bytes and skip no whitespace. A file that cannot be opened
// gives an empty vector, so callers check the size.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

// The record is the 280-byte header and the 340-byte payload; loading it shows the saved name.
TEST(AudioSegment, RecordRoundTripKeepsTheSavedName) {
    zmtest::TempDir dir;
    const std::string media = dir.Path("take.wav");
    // 128 is the zero level of unsigned 8-bit samples, so this is 10 ms of silence; the record
    // only needs the file to exist.
    ASSERT_TRUE(zmtest::WritePcmWav(media, 1, 8000, 8, std::vector<std::uint8_t>(80, 128)));
    Segment seg(media);
    // Differs from the "take" that the file's name would give, so a load that made the name from
    // the path again would be noticed.
    std::u16string name = u"Voice over";
    ASSERT_EQ(S_OK, seg.object->SetMediaName(name.data()));
    const std::string recordPath = dir.Path("project.bin");
    int fd = ::open(recordPath.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(S_OK, seg.object->SaveToDisk(fd));
    ::close(fd);
    const auto bytes = FileBytes(recordPath);
    // The 340 bytes of payload are a 260-byte path field and an 80-byte name field, so the path
    // starts at 280 and the name at 540.
    ASSERT_EQ(280u + 340u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), &CLSID_AudioSegment, 16));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}), zmtest::Bytes(bytes, 16, 8));
    // The path is stored with one byte per character, and the rest of its field is filled with
    // zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(media.begin(), media.end()),
              zmtest::Bytes(bytes, 280, media.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(260 - media.size(), 0),
              zmtest::Bytes(bytes, 280 + media.size(), 260 - media.size()));
    // The name was set as 16-bit characters but is stored as 10 single bytes; the other 70 of its
    // 80 bytes are zero.
    EXPECT_EQ(std::vector<std::uint8_t>({'V', 'o', 'i', 'c', 'e', ' ', 'o', 'v', 'e', 'r'}),
              zmtest::Bytes(bytes, 540, 10));
    EXPECT_EQ(std::vector<std::uint8_t>(70, 0), zmtest::Bytes(bytes, 550, 70));

    Segment loaded;
    fd = ::open(recordPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // LoadFromDisk reads from the descriptor's current position and expects the payload there, so
    // the caller has to skip the 280-byte header first.
    ASSERT_EQ(0, ::lseek(fd, 280, SEEK_SET) - 280);
    EXPECT_EQ(S_OK, loaded.object->LoadFromDisk(fd));
    ::close(fd);
    EXPECT_EQ("Voice over", zmtest::NameOf(loaded.object.get()));
    EXPECT_EQ(media, zmtest::FilenameOf(loaded.object.get()));

    // With the media file gone the load fails and the object stays as it was.
    ASSERT_EQ(0, std::remove(media.c_str()));
    // A new object, because `loaded` already holds the name and path and could not show whether a
    // failed load had changed anything.
    Segment orphan;
    fd = ::open(recordPath.c_str(), O_RDONLY);
    ::lseek(fd, 280, SEEK_SET);
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, orphan.object->LoadFromDisk(fd));
    ::close(fd);
    EXPECT_EQ("", zmtest::NameOf(orphan.object.get()));
    EXPECT_EQ("", zmtest::FilenameOf(orphan.object.get()));
}

// The path is 3 + 300 + 4 = 307 characters, too long for the record's 260-byte field. Saving must
// fail rather than store a shortened path that names another file.
TEST(AudioSegment, PathLongerThanItsFieldIsNotSaved) {
    zmtest::TempDir dir;
    Segment seg("C:\\" + std::string(300, 'a') + ".wav");
    const std::string recordPath = dir.Path("p.bin");
    int fd = ::open(recordPath.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MEDIA_E_FILEIO, seg.object->SaveToDisk(fd));
    ::close(fd);
    // The file was created empty just above, so no bytes here means that the failure came before
    // even the header was written.
    EXPECT_TRUE(FileBytes(recordPath).empty());
}

// A buffer that cannot be had fails the request with the memory code; the next request works.
TEST(AudioSegment, RefusedAllocationsFailOneRequestOnly) {
    zmtest::TempDir dir;
    const auto data = zmtest::PositionBytes(176400);
    const std::string path = dir.Path("m.wav");
    ASSERT_TRUE(zmtest::WritePcmWav(path, 2, 44100, 16, data));
    // A new segment for each failing allocation, so the buffers are not there yet and both have to
    // be allocated during the request.
    for (long nth : {1L, 2L}) {
        SCOPED_TRACE(nth);
        Segment seg(path);
        // The pass is begun before the failure is armed, so allocations made by BeginRender do not
        // use up the count.
        ASSERT_EQ(S_OK, seg.source->BeginRender());
        CoTaskMemFailAt(nth);  // 1: the convert buffer, 2: the atom's block
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, zmtest::Samples(seg.source.get(), 0.0, 0.1).hr);
        // Switches the forced failure off before the request that has to succeed.
        CoTaskMemFailAt(0);
        // The same segment goes on without a new BeginRender, so the refused request did not end
        // the pass.
        const AudioBlock b = zmtest::Samples(seg.source.get(), 0.1, 0.2);
        ASSERT_EQ(S_OK, b.hr);
        EXPECT_EQ(zmtest::Bytes(data, 17640, 17640), b.bytes);
    }
}

// Through GetSamples, 0.1 s spans in order give the one-piece conversion of the file: exactly
// (the resampler carries its state from span to span), and so within -80 dB after a jump.
TEST(AudioSegment, SpansInOrderMatchTheOnePieceConversion) {
    // The first row changes only sample width and channels; the others also change the rate and so
    // go through the resampler.
    struct Row {
        const char* name;
        platform::WavEncoding encoding;
        int channels, rate, outChannels, outRate;
    } rows[] = {
        {"24-bit stereo to 16-bit mono", platform::WavEncoding::Pcm24, 2, 44100, 1, 44100},
        {"48000 to 44100", platform::WavEncoding::Pcm16, 2, 48000, 2, 44100},
        {"22050 to 44100", platform::WavEncoding::Pcm16, 1, 22050, 2, 44100},
        {"8000 to 48000", platform::WavEncoding::ImaAdpcm, 1, 8000, 1, 48000},
    };
    zmtest::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path("s.wav");
        // 1.2 s of signal, more than the ten spans use, so the end of the file plays no part in
        // the comparison.
        ASSERT_TRUE(platform::WriteWavFile(path, row.encoding, row.channels, row.rate,
                                           zmtest::TestSignal(row.channels, row.rate, 1.2)));
        const platform::WAVEFORMATEX out =
            platform::MakePcmFormat(std::uint16_t(row.outChannels), std::uint32_t(row.outRate), 16);
        // The reference: the whole file converted in one go to the same output format.
        const auto whole = zmtest::ConvertWhole(zmtest::ReadWav(path), out);
        Segment seg(path);
        // Set before the first request, because that request begins the pass and the format is
        // fixed from then on.
        ASSERT_EQ(S_OK, seg.source->SetAudioFormat(row.outChannels, row.outRate, 16));
        std::vector<std::uint8_t> spans;
        for (int k = 0; k < 10; ++k) {
            const AudioBlock b = zmtest::Samples(seg.source.get(), k * 0.1, (k + 1) * 0.1);
            ASSERT_EQ(S_OK, b.hr);
            spans.insert(spans.end(), b.bytes.begin(), b.bytes.end());
        }
        EXPECT_EQ(zmtest::Bytes(whole, 0, spans.size()), spans);
        // Goes back from 1.0 s to 0.45 s, so the resampler cannot continue from the span before.
        const AudioBlock jumped = zmtest::Samples(seg.source.get(), 0.45, 0.55);
        ASSERT_EQ(S_OK, jumped.hr);
        // The byte where the span starts in the reference: 0.45 s at 44100 Hz is frame 19845,
        // which is byte 79380 in 16-bit stereo.
        const auto ref =
            zmtest::Bytes(whole, zmtest::FrameAt(0.45, out.nSamplesPerSec) * out.nBlockAlign,
                          jumped.bytes.size());
        // With equal rates each frame is converted on its own and must match exactly. When
        // resampling, a restart in mid-signal may differ slightly, by at most -80 dB, an amplitude
        // ratio of 1 to 10000.
        if (row.rate == row.outRate)
            EXPECT_EQ(ref, jumped.bytes);
        else
            EXPECT_LE(zmtest::DifferenceDb(ref, jumped.bytes), -80.0);
    }
}
