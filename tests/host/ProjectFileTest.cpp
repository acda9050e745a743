// zmhost's project file across its versions: a version 1 file written byte by byte (records one
// after another, no record offsets) loads, plays and is saved again as version 2; in version 2
// the records are found by their offsets wherever they lie, and offsets that point nowhere
// are refused with one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "platform/writers/MovieWriter.h"
#include "tests/host/HostMedia.h"
#include "tests/host/ZmhostRun.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
using zmtest::RunZmhostIn;
using zmtest::TempDir;
using zmtest::WritePicture;
using zmtest::WriteTone;

// Little-endian bytes of the project file and of the object records.
struct Bytes {
    std::string s;
    Bytes& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
        return *this;
    }
    Bytes& U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) s += char(v >> (8 * i));
        return *this;
    }
    Bytes& F64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        return U64(v);
    }
    Bytes& Text(const std::string& text, std::size_t width) {
        s += text.substr(0, width) + std::string(width - std::min(width, text.size()), '\0');
        return *this;
    }
    Bytes& Zero(std::size_t n) {
        s += std::string(n, '\0');
        return *this;
    }
    Bytes& Guid(const CLSID& id) {
        s.append(reinterpret_cast<const char*>(&id), sizeof id);
        return *this;
    }
};

// A record's 280-byte header: the class, then 1, 0 and zero bytes.
Bytes RecordHeader(const CLSID& clsid) { return Bytes().Guid(clsid).U32(1).U32(0).Zero(256); }

std::string MediaFileRecord(const CLSID& clsid, const std::string& path, const std::string& name) {
    return RecordHeader(clsid).Text(path, 260).Text(name, 80).s;
}
std::string VideoFileRecord(const std::string& path, const std::string& name) {
    return RecordHeader(CLSID_videoFile).Text(path, 260).Text(name, 260).Zero(80).s;
}
std::string TitleRecord(const std::string& text, double seconds, const std::string& name) {
    Bytes b = RecordHeader(CLSID_TitleImage);
    // The font: height -40, widths and angles 0, weight 400, eight flag bytes, the face.
    b.U32(std::uint32_t(-40)).U32(0).U32(0).U32(0).U32(400).Zero(8).Text("Arial", 32);
    b.U32(0x602000).U32(0xFFFFFF).Text(text, 1024).U32(0).F64(seconds).Text(name, 80);
    return b.s;
}
std::string MovieRecord(const std::string& name, const std::string& thumbnail,
                        const std::vector<std::string>& files, double seconds) {
    Bytes b = RecordHeader(CLSID_MovieFile);
    b.F64(seconds).Text(thumbnail, 260).Text(name, 80).Text("About it", 1024);
    b.U32(std::uint32_t(files.size())).Text("", 80);
    for (const std::string& f : files) b.Text(f, 260).U32(0);
    return b.s;
}

struct StoredItem {
    std::uint32_t kind, track;
    double start, length, editIn, editOut;
    std::string segmentName;
    std::string record;
};

// A version 1 file: header, placements without record offsets, the records in item order.
std::string FirstVersionFile(const std::vector<StoredItem>& items) {
    Bytes b;
    b.s = std::string("ZMPROJ\x1a\n", 8);
    b.U32(1).U32(std::uint32_t(items.size())).Zero(16);
    for (const StoredItem& i : items)
        b.U32(i.kind)
            .U32(i.track)
            .F64(i.start)
            .F64(i.length)
            .F64(i.editIn)
            .F64(i.editOut)
            .Text(i.segmentName, 80)
            .Zero(8);
    for (const StoredItem& i : items) b.s += i.record;
    return b.s;
}

void WriteClipWithTone(const std::string& path) {
    platform::MovieSettings s;
    s.container = platform::MovieContainer::Avi;
    s.width = 64;
    s.height = 48;
    std::string error;
    auto writer = platform::MovieWriter::Open(path, s, &error);
    ASSERT_TRUE(writer) << error;
    std::vector<std::uint8_t> frame(64 * 48 * 3);
    std::vector<float> audio(44100 / 25 * 2);
    for (int n = 0; n < 25; ++n) {
        std::fill(frame.begin(), frame.end(), std::uint8_t(n * 10));
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = float(0.2 * std::sin(double(n * audio.size() + i) * 0.03));
        ASSERT_TRUE(writer->WriteFrame(frame.data(), 64 * 3));
        ASSERT_TRUE(writer->WriteAudio(audio));
    }
    ASSERT_TRUE(writer->Finish());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::uint32_t VersionOf(const std::string& file) {
    const std::string bytes = zmtest::Slurp(file);
    if (bytes.size() < 12) return 0;
    return std::uint32_t(std::uint8_t(bytes[8])) | std::uint32_t(std::uint8_t(bytes[9])) << 8;
}

class ZmhostProjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunZmhostIn(dir_, "register").code, 0);
        WritePicture(dir_.Path("photo.jpg"));
        WriteClipWithTone(dir_.Path("clip.avi"));
        WriteTone(dir_.Path("tone.wav"), 1.0);
    }
    zmtest::ZmhostResult Run(const std::string& args) { return RunZmhostIn(dir_, args); }
    std::string P(const std::string& name) const { return Quote(dir_.Path(name)); }

    // Every kind of item but the MP3 segment; the movie description lists one file, so its
    // record is longer than the bare payload and the WAV record after it is found only by
    // reading its count.
    std::vector<StoredItem> EveryKind() const {
        const std::string clip = dir_.Path("clip.avi"), photo = dir_.Path("photo.jpg");
        return {
            {1, 0, 0.0, 0.0, 0.25, 0.75, "cut", VideoFileRecord(clip, "clip")},
            {2, 0, 0.5, 2.0, 0.0, 1.0, "", MediaFileRecord(CLSID_StillImage, photo, "snap")},
            {3, 0, 2.5, 1.5, 0.0, 1.0, "", TitleRecord("Hello", 1.5, "greeting")},
            {6, 2, 0.0, 0.0, 0.0, 1.0, "", MovieRecord("Holiday", photo, {clip}, 1.0)},
            {4, 1, 0.25, 0.0, 0.0, 1.0, "",
             MediaFileRecord(CLSID_AudioSegment, dir_.Path("tone.wav"), "sound")},
        };
    }

    zmtest::TempRegistry registry_;
    TempDir dir_;
};

TEST_F(ZmhostProjectFile, FirstVersionFileLoadsPlaysAndIsSavedAsTheSecond) {
    WriteFile(dir_.Path("v1.zmp"), FirstVersionFile(EveryKind()));
    const auto list = Run("project list " + P("v1.zmp"));
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // The segment plays half of the 1 s clip, the still 2 s, the title 1.5 s; the WAV segment
    // plays its second from 0.25 s.
    for (const std::string& line : std::vector<std::string>{
             " 1  video segment     video track    0.000-   0.500 s cut  [0.250-0.750 of " +
                 dir_.Path("clip.avi") + "]",
             " 2  still             video track    0.500-   2.500 s snap  [" +
                 dir_.Path("photo.jpg") + "]",
             std::string(" 3  title             video track    2.500-   4.000 s greeting"),
             std::string(" 4  movie description not on the timeline"),
             " 5  WAV segment       audio          0.250-   1.250 s sound  [" +
                 dir_.Path("tone.wav") + "]",
         })
        EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;

    // Saved again: the current version, listing and playing the same.
    const auto saved = Run("project save " + P("v1.zmp") + " " + P("v2.zmp"));
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(VersionOf(dir_.Path("v1.zmp")), 1u);
    EXPECT_EQ(VersionOf(dir_.Path("v2.zmp")), 2u);
    EXPECT_EQ(Run("project list " + P("v2.zmp")).out, list.out);
    for (const char* name : {"v1", "v2"}) {
        const auto r = Run(std::string("render ") + P(std::string(name) + ".zmp") + " -o " +
                           P(std::string(name) + ".wav") + " --quiet");
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    }
    const std::string v1 = zmtest::Slurp(dir_.Path("v1.wav"));
    EXPECT_GT(v1.size(), 44u + 4 * 44100 * 4 - 4096);
    EXPECT_TRUE(v1 == zmtest::Slurp(dir_.Path("v2.wav")));
}

TEST_F(ZmhostProjectFile, FirstVersionItemThatFailsLeavesTheItemsAfterItLoading) {
    std::vector<StoredItem> items = EveryKind();
    items[1].record = MediaFileRecord(CLSID_StillImage, dir_.Path("gone.jpg"), "snap");
    WriteFile(dir_.Path("v1.zmp"), FirstVersionFile(items));
    const auto r = Run("project list " + P("v1.zmp"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("item 2 (still, " + dir_.Path("gone.jpg") + ") failed to load"),
              std::string::npos)
        << r.err;
    for (const char* name : {"cut", "greeting", "Holiday", "sound"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
}

// A hostile file may name a FIFO or a device where a media file belongs: opening a FIFO would
// wait for a writer, so such an item is refused before its class sees the path.
TEST_F(ZmhostProjectFile, RecordNamingAFifoOrADeviceIsLeftOutWithoutWaiting) {
    ASSERT_EQ(::mkfifo(dir_.Path("pipe").c_str(), 0600), 0);
    std::vector<StoredItem> items = EveryKind();
    items[0].record = VideoFileRecord(dir_.Path("pipe"), "clip");
    items[1].record = MediaFileRecord(CLSID_StillImage, "/dev/zero", "snap");
    items[4].record = MediaFileRecord(CLSID_AudioSegment, dir_.Path("pipe"), "sound");
    WriteFile(dir_.Path("v1.zmp"), FirstVersionFile(items));
    const auto r = Run("project list " + P("v1.zmp"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.ErrLines(), 3) << r.err;
    for (const std::string& line : std::vector<std::string>{
             "item 1 (video segment, " + dir_.Path("pipe") +
                 ") failed to load: its record names a FIFO, not a media file",
             "item 2 (still, /dev/zero) failed to load: its record names a device, not a media "
             "file",
             "item 5 (WAV segment, " + dir_.Path("pipe") +
                 ") failed to load: its record names a FIFO, not a media file"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.out.find("greeting"), std::string::npos) << r.out;
}

// Version 2 bytes made by zmhost, then changed: the records moved or the offsets damaged.
TEST_F(ZmhostProjectFile, SecondVersionFindsRecordsByOffsetAndRefusesOffsetsThatPointNowhere) {
    ASSERT_EQ(Run("project create " + P("p.zmp")).code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " --title One").code, 0);
    ASSERT_EQ(Run("project add " + P("p.zmp") + " " + P("photo.jpg") + " --length 2").code, 0);
    const std::string good = zmtest::Slurp(dir_.Path("p.zmp"));
    constexpr std::size_t kFirst = 32 + 2 * 128, kTitle = 280 + 1184, kStill = 280 + 340;
    ASSERT_EQ(good.size(), kFirst + kTitle + kStill);
    auto offsets = [](std::string bytes, std::uint64_t first, std::uint64_t second) {
        const std::string a = Bytes().U64(first).s, b = Bytes().U64(second).s;
        bytes.replace(32 + 120, 8, a);
        bytes.replace(32 + 128 + 120, 8, b);
        return bytes;
    };
    const std::string listed = Run("project list " + P("p.zmp")).out;

    // The records in the other order, the offsets saying so: the same project.
    const std::string swapped =
        offsets(good.substr(0, kFirst) + good.substr(kFirst + kTitle) + good.substr(kFirst, kTitle),
                kFirst + kStill, kFirst);
    WriteFile(dir_.Path("swapped.zmp"), swapped);
    const auto r = Run("project list " + P("swapped.zmp"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, listed);

    struct Row {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const Row rows[] = {
        {"offset past the end", offsets(good, kFirst, 1u << 30), "item 2 has no record"},
        {"offset inside the placements", offsets(good, 40, kFirst + kTitle),
         "item 1 has no record"},
        {"offset at the last bytes", offsets(good, kFirst, good.size() - 10),
         "item 2 has no record"},
        {"huge offset", offsets(good, ~std::uint64_t(0), kFirst), "item 1 has no record"},
        {"records end past the file",
         good.substr(0, 16) + Bytes().U64(good.size() + 1).s + good.substr(24),
         "item 2 is cut short"},
        {"records end inside a header",
         good.substr(0, 16) + Bytes().U64(kFirst + kTitle + 8).s + good.substr(24),
         "item 2 has no record"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(dir_.Path("bad.zmp"), row.bytes);
        const auto bad = Run("project list " + P("bad.zmp"));
        EXPECT_EQ(bad.code, 1);
        EXPECT_EQ(bad.ErrLines(), 1) << bad.err;
        EXPECT_NE(bad.err.find(row.says), std::string::npos) << bad.err;
    }
}

}  // namespace
