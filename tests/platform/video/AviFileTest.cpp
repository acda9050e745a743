// The AVI reader: stream header and format, key-frame search, sample reads through every kind
// of index, and damaged or cut files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/video/AviFile.h"
#include "tests/platform/video/AviBuilder.h"
#include "tests/support/TestMedia.h"

using namespace platform;
using zmtest::AviSpec;
using zmtest::BuildAvi;

namespace {

// Builds AVI files in memory, damages some of them, and checks what the reader makes of each:
// header values, samples, key frames or an error code. A test describes a clip in an AviSpec,
// mostly starting from TenFrames, and hands the bytes of BuildAvi to OpenBytes, which writes them
// to a file, opens it and removes its name at once. Frames differ in content, so a sample taken
// from the wrong place shows up as wrong bytes. The files share one folder, made on first use and
// deleted when the process exits.
std::string TempDir() {
    static const std::string dir = [] {
        // The process id in the name keeps test programs running side by side out of each other's
        // folder.
        static const auto d =
            std::filesystem::temp_directory_path() / ("zm-avi-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // atexit takes a plain function, so the lambda may capture nothing; it can still use d
        // because d is static. Being registered after d was constructed, it runs before d is
        // destroyed.
        std::atexit([] {
            // With an error code the removal reports failure quietly; an exception thrown during
            // exit would end the process abnormally.
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        });
        return d.string();
    }();
    return dir;
}

std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = TempDir() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the path is returned and opened.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Frames whose bytes tell their number: frame i is (size) bytes of value i + 1.
AviSpec TenFrames() {
    AviSpec s;
    // 96 bytes is one whole picture of the default format: 24 bytes a row, 4 rows. Values start at
    // 1, so no frame looks like a zeroed buffer.
    for (int i = 0; i < 10; ++i)
        s.frames.push_back(std::vector<std::uint8_t>(96, static_cast<std::uint8_t>(i + 1)));
    return s;
}

std::unique_ptr<AviFile> OpenBytes(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                   HRESULT* hr = nullptr) {
    // A new name each time: rewriting one file over and over waits for the disk on close.
    static int serial = 0;
    const std::string path = WriteFile(std::to_string(++serial) + "-" + name, bytes);
    std::unique_ptr<AviFile> f;
    const HRESULT r = AviFile::Open(path, &f);
    std::filesystem::remove(path);  // an open file stays readable
    // The caller may leave hr out when the returned pointer alone tells what it needs.
    if (hr) *hr = r;
    return f;
}

TEST(AviFile, ReportsTheFirstVideoStreamsHeaderAndFormat) {
    AviSpec s = TenFrames();
    s.handler = zmtest::FourCC("DIB ");
    s.scale = 1001, s.rate = 30000, s.start = 0;
    // Larger than the biggest frame, 96 bytes, so the reader is expected to report it unchanged.
    s.suggested = 500;
    s.name = "camera";
    s.formatExtra = {1, 2, 3, 4};
    auto f = OpenBytes("header.avi", BuildAvi(s));
    ASSERT_TRUE(f);
    const AviStreamInfo& info = f->StreamInfo();
    EXPECT_EQ(streamtypeVIDEO, info.type);
    EXPECT_EQ(zmtest::FourCC("DIB "), info.handler);
    EXPECT_EQ(1001u, info.scale);
    EXPECT_EQ(30000u, info.rate);
    EXPECT_EQ(500u, info.suggestedBufferSize);
    EXPECT_EQ("camera", info.name);
    EXPECT_EQ(0, f->Start());
    EXPECT_EQ(10, f->Length());
    EXPECT_EQ(8u, f->FileInfo().width);
    EXPECT_EQ(4u, f->FileInfo().height);

    LONG size = 0;
    std::uint8_t header[40] = {};
    // The format is 44 bytes and the buffer 40. This still succeeds: what fits is copied, and size
    // tells the caller how much to allocate for a second call.
    EXPECT_EQ(S_OK, f->ReadFormat(header, &size));
    EXPECT_EQ(44, size);  // the header and the four extra bytes
    // Low bytes of three BITMAPINFOHEADER fields: its own size at offset 0, the width at 4 and the
    // bit count at 14.
    EXPECT_EQ(40u, header[0]);
    EXPECT_EQ(8u, header[4]);
    EXPECT_EQ(24u, header[14]);
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(size));
    EXPECT_EQ(S_OK, f->ReadFormat(whole, &size));
    // The last of the extra bytes, which shows that the second call copied past the 40-byte
    // header.
    EXPECT_EQ(4u, whole[43]);
}

TEST(AviFile, EveryKindOfIndexGivesTheSameSamples) {
    // Pairs the way an index is written with the kind the reader should report. Both idx1 forms
    // report Idx1, so the reader has to work out by itself where the offsets count from.
    const struct {
        const char* name;
        AviSpec::Index index;
        AviFile::IndexKind kind;
        bool audioFirst;
    } rows[] = {
        {"idx1", AviSpec::Index::Idx1, AviFile::IndexKind::Idx1, false},
        {"idx1 absolute offsets", AviSpec::Index::Idx1Absolute, AviFile::IndexKind::Idx1, false},
        {"OpenDML", AviSpec::Index::OpenDml, AviFile::IndexKind::OpenDml, false},
        {"OpenDML over two RIFFs", AviSpec::Index::OpenDmlSplit, AviFile::IndexKind::OpenDml,
         false},
        {"no index", AviSpec::Index::None, AviFile::IndexKind::Scan, false},
        {"video after audio, idx1", AviSpec::Index::Idx1, AviFile::IndexKind::Idx1, true},
        {"video after audio, OpenDML", AviSpec::Index::OpenDmlSplit, AviFile::IndexKind::OpenDml,
         true},
        {"video after audio, no index", AviSpec::Index::None, AviFile::IndexKind::Scan, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AviSpec s = TenFrames();
        s.index = row.index;
        s.audioFirst = row.audioFirst;
        // Without allowing for the pad byte, a scan would look for the frames after number 3 one
        // byte too early.
        s.frames[3].resize(33);  // an odd size: the chunk is padded
        HRESULT hr = E_FAIL;
        auto f = OpenBytes("index.avi", BuildAvi(s), &hr);
        ASSERT_EQ(S_OK, hr);
        // Guards against the right samples arriving by the wrong route, such as a scan after an
        // index was rejected.
        EXPECT_EQ(row.kind, f->Kind());
        ASSERT_EQ(10, f->Length());
        // Sized by the largest frame, so the 33-byte sample fills only part of it and the returned
        // length has to be checked as well.
        std::vector<std::uint8_t> buffer(f->StreamInfo().suggestedBufferSize);
        for (LONG i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            LONG got = -1;
            ASSERT_EQ(S_OK, f->Read(i, buffer, &got));
            ASSERT_EQ(static_cast<LONG>(s.frames[i].size()), got);
            EXPECT_TRUE(std::equal(s.frames[i].begin(), s.frames[i].end(), buffer.begin()));
        }
    }
}

TEST(AviFile, FindsTheFirstKeyFrameAtOrAfterAPosition) {
    // These are the two forms that record which frames are key frames; a file without an index has
    // no such marks.
    for (auto index : {AviSpec::Index::Idx1, AviSpec::Index::OpenDml}) {
        SCOPED_TRACE(static_cast<int>(index));
        AviSpec s = TenFrames();
        s.index = index;
        s.start = 3;  // sample numbers 3 .. 12
        // Entry i belongs to sample i + 3, so the marked samples are 3, 6, 9 and 11.
        s.keys = {true, false, false, true, false, false, true, false, true, false};
        s.frames[8].clear();  // a dropped frame marked key is never the frame found
        auto f = OpenBytes("keys.avi", BuildAvi(s));
        ASSERT_TRUE(f);
        EXPECT_EQ(3, f->Start());
        // Positions before the start are treated as the start, so -5 finds 3. From 10 on the only
        // marked sample is 11, which is empty, so the answer is -1, as it is past the end.
        const struct {
            LONG position, expected;
        } cases[] = {{0, 3},   {3, 3},   {4, 6},    {6, 6}, {7, 9},
                     {10, -1}, {12, -1}, {100, -1}, {-5, 3}};
        for (const auto& c : cases)
            EXPECT_EQ(c.expected, f->FindKeyFrame(c.position)) << c.position;
        EXPECT_TRUE(f->IsKeyFrame(6));
        EXPECT_FALSE(f->IsKeyFrame(7));
        // Sample 11 is frame 8, the emptied one. It keeps its number and reports size 0, so the
        // samples after it do not shift.
        EXPECT_EQ(0, f->SampleSize(11));
    }
}

TEST(AviFile, ReadsAreBoundedByTheBufferAndTheStream) {
    auto f = OpenBytes("bounds.avi", BuildAvi(TenFrames()));
    ASSERT_TRUE(f);
    // One byte short of a frame. The fill value would be replaced by 1, the content of frame 0, if
    // anything were copied.
    std::vector<std::uint8_t> small(95, 0xEE);
    LONG got = 0;
    EXPECT_EQ(AVIERR_BUFFERTOOSMALL, f->Read(0, small, &got));
    // The needed size is reported even though the read failed, so a caller can enlarge its buffer
    // and try again.
    EXPECT_EQ(96, got);
    EXPECT_EQ(0xEE, small[0]);  // nothing copied
    std::vector<std::uint8_t> buffer(96);
    // Samples run from 0 to 9; this is the first position past the end, and the next line is the
    // last one before the start.
    EXPECT_EQ(AVIERR_BADPARAM, f->Read(10, buffer, &got));
    EXPECT_EQ(AVIERR_BADPARAM, f->Read(-1, buffer, &got));
    // An empty buffer is not treated as too small: the call succeeds and gives just the size.
    EXPECT_EQ(S_OK, f->Read(9, {}, &got));  // a size query
    EXPECT_EQ(96, got);
}

TEST(AviFile, HeaderPromisesAreHeldToWhatTheFileHolds) {
    AviSpec s = TenFrames();
    s.length = 1000;   // more frames than there are
    s.suggested = 10;  // a buffer smaller than a frame
    auto f = OpenBytes("promises.avi", BuildAvi(s));
    ASSERT_TRUE(f);
    // The length is cut to the frames that can be found, and the buffer size is raised to the
    // largest of them, so a buffer allocated from it holds any sample.
    EXPECT_EQ(10, f->Length());
    EXPECT_EQ(96u, f->StreamInfo().suggestedBufferSize);
}

TEST(AviFile, DamagedHeadersGiveErrorCodes) {
    const std::vector<std::uint8_t> good = BuildAvi(TenFrames());
    // Returns a copy with four bytes replaced and leaves the good file as it is for the next row.
    auto patched = [&](std::size_t at, const char* tag) {
        auto b = good;
        std::memcpy(b.data() + at, tag, 4);
        return b;
    };
    // Gives the first place the tag occurs, or 0 if it occurs nowhere.
    auto find = [&](const char* tag) {
        for (std::size_t i = 0; i + 4 <= good.size(); ++i)
            if (std::memcmp(good.data() + i, tag, 4) == 0) return i;
        return std::size_t{0};
    };
    // The size field of a chunk (after its id) or of a list (before its type).
    auto withSize = [&](const char* tag, std::uint32_t size, bool listType = false) {
        std::vector<std::uint8_t> b = good;
        const std::size_t pos = find(tag);
        // Refuses the 0 that find gives for a missing tag, and leaves room for a size on either
        // side of the tag. A misspelt tag then fails here and not as a puzzling result later.
        if (pos < 4 || pos + 8 > b.size()) {
            ADD_FAILURE() << tag << " not found";
            return b;
        }
        // A chunk is id, size, data, so its size is 4 bytes after the id. A list is LIST, size,
        // type, so its size is 4 bytes before the type.
        const std::size_t at = listType ? pos - 4 : pos + 4;
        for (std::size_t i = 0; i < 4; ++i)
            b.at(at + i) = static_cast<std::uint8_t>(size >> (8 * i));
        return b;
    };
    AviSpec audioOnly = TenFrames();
    audioOnly.audioFirst = true;
    std::vector<std::uint8_t> noVideo = BuildAvi(audioOnly);
    {  // turn the video stream's type into "txts"
        // What remains is a well-formed file with an audio stream and a text stream, which is why
        // its row expects AVIERR_NODATA and not a format error.
        for (std::size_t i = 0; i + 4 <= noVideo.size(); ++i)
            if (std::memcmp(noVideo.data() + i, "vids", 4) == 0)
                std::memcpy(noVideo.data() + i, "txts", 4);
    }
    // Each row breaks one thing in a good file. The cut at 60 bytes falls inside avih, whose
    // content runs from byte 32 to byte 88.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HRESULT expected;
    } rows[] = {
        {"empty", {}, AVIERR_BADFORMAT},
        {"not RIFF", patched(0, "RIFX"), AVIERR_BADFORMAT},
        {"RIFF WAVE", patched(8, "WAVE"), AVIERR_BADFORMAT},
        {"no hdrl", patched(find("hdrl"), "hdrX"), AVIERR_BADFORMAT},
        {"no strh", patched(find("strh"), "strX"), AVIERR_BADFORMAT},
        {"no strf", patched(find("strf"), "strX"), AVIERR_BADFORMAT},
        {"strh too short", withSize("strh", 20), AVIERR_BADFORMAT},
        {"strf larger than its list", withSize("strf", 0x7FFFFFF0), AVIERR_BADFORMAT},
        {"hdrl larger than the file", withSize("hdrl", 0xFFFFFFF0, true), AVIERR_BADFORMAT},
        {"strl larger than hdrl", withSize("strl", 0x00FFFFF0, true), AVIERR_BADFORMAT},
        {"no avih", patched(find("avih"), "avIX"), AVIERR_BADFORMAT},
        {"no video stream", noVideo, AVIERR_NODATA},
        {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 60),
         AVIERR_BADFORMAT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as success, so an Open that failed without setting a code would be noticed.
        HRESULT hr = S_OK;
        auto f = OpenBytes("damaged.avi", row.bytes, &hr);
        EXPECT_EQ(row.expected, hr) << std::hex << hr;
        EXPECT_FALSE(f);
    }
    std::unique_ptr<AviFile> f;
    EXPECT_EQ(AVIERR_FILEOPEN, AviFile::Open(TempDir() + "/missing.avi", &f));
    // A folder exists under this path but cannot be read as a file, and gives the same code as a
    // missing file.
    EXPECT_EQ(AVIERR_FILEOPEN, AviFile::Open(TempDir(), &f));
}

// Every cut of a file and every byte overwritten in its headers and indexes: the reader opens
// it or refuses it, and whatever it opened reads only inside its buffers (the sanitizer build
// checks that) and only samples that lie in the file.
TEST(AviFile, CutAndOverwrittenFilesNeverReadOutOfBounds) {
    for (auto index : {AviSpec::Index::Idx1, AviSpec::Index::OpenDmlSplit, AviSpec::Index::None}) {
        SCOPED_TRACE(static_cast<int>(index));
        AviSpec s = TenFrames();
        s.index = index;
        const std::vector<std::uint8_t> good = BuildAvi(s);
        auto exercise = [](AviFile& f) {
            // A damaged header can ask for a buffer of up to 4 GB; the limit of 1 MiB keeps the
            // test's own allocation small.
            std::vector<std::uint8_t> buffer(
                std::min<DWORD>(f.StreamInfo().suggestedBufferSize, 1u << 20));
            // Runs from one before the first sample to one past the last, so both ends are tried
            // on whatever length the damaged file claims.
            for (LONG i = f.Start() - 1; i <= f.Start() + f.Length(); ++i) {
                LONG got = 0;
                const HRESULT hr = f.Read(i, buffer, &got);
                if (hr == S_OK) {
                    EXPECT_LE(static_cast<std::size_t>(got), buffer.size());
                }
            }
            // The results of this call and of ReadFormat are not checked, since damaged input has
            // no right answer. They are made for the memory accesses they cause.
            f.FindKeyFrame(f.Start() + f.Length() / 2 + 1);
            std::uint8_t format[40];
            LONG size;
            f.ReadFormat(format, &size);
        };
        int opened = 0;
        // A step of 7 is no multiple of the 4-byte field size, so cuts fall inside fields as well
        // as between them.
        for (std::size_t cut = 0; cut < good.size(); cut += 7) {
            auto f =
                OpenBytes("cut.avi", std::vector<std::uint8_t>(good.begin(), good.begin() + cut));
            if (!f) continue;
            ++opened;
            EXPECT_LE(f->Length(), 10);
            exercise(*f);
        }
        // Refused cuts are skipped above, so without this check a reader that refused them all
        // would pass.
        EXPECT_GT(opened, 0);
        const std::size_t moviData = 400;  // headers and the start of the data
        // Each byte is tried up to 400, which covers the headers: frames start at byte 224 with
        // idx1 and at 288 with the split OpenDML index. Beyond that, a step of 5 still lands on
        // different bytes of the 4-byte fields.
        for (std::size_t at = 0; at < good.size(); at += (at < moviData ? 1 : 5)) {
            // All bits set, none, and only the top bit: as the highest byte of a size or offset
            // these give huge, small and negative-looking values.
            for (std::uint8_t value :
                 {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x80}}) {
                auto bytes = good;
                bytes[at] = value;
                if (auto f = OpenBytes("flip.avi", bytes)) exercise(*f);
            }
        }
    }
}

TEST(AviFile, ReadsAnAviWrittenByAnotherMuxer) {
    zmtest::MediaSpec spec;
    spec.container = "avi";
    spec.video = AV_CODEC_ID_MJPEG;
    spec.audio = AV_CODEC_ID_PCM_S16LE;
    const std::string path = TempDir() + "/muxed.avi";
    std::string why;
    ASSERT_TRUE(zmtest::WriteTestMedia(path, spec, &why)) << why;
    std::unique_ptr<AviFile> f;
    ASSERT_EQ(S_OK, AviFile::Open(path, &f));
    EXPECT_EQ(spec.frames, f->Length());
    EXPECT_EQ(zmtest::FourCC("MJPG"), f->StreamInfo().handler);
    // Compares the quotient, since a muxer is free to write 25 frames a second as 25/1 or as any
    // multiple of it.
    EXPECT_EQ(25.0, static_cast<double>(f->StreamInfo().rate) / f->StreamInfo().scale);
    // As a key frame sits at the asked position itself, the search returns that position
    // unchanged.
    const LONG mid = f->FindKeyFrame(f->Start() + f->Length() / 2 + 1);
    EXPECT_EQ(26, mid);  // every MJPEG frame is a key frame
    std::vector<std::uint8_t> buffer(f->StreamInfo().suggestedBufferSize);
    LONG got = 0;
    ASSERT_EQ(S_OK, f->Read(mid, buffer, &got));
    // Stops the test before the marker bytes are read from a sample too short to hold them.
    ASSERT_GT(got, 4);
    EXPECT_EQ(0xFF, buffer[0]);  // a JPEG picture starts with its SOI marker
    EXPECT_EQ(0xD8, buffer[1]);
}

}  // namespace
