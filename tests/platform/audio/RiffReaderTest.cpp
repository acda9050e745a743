// Chunk navigation: searches skip other chunks (and their pad bytes), stop at the parent's
// end, and sizes never reach past the chunk that holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/RiffReader.h"
#include "tests/support/AudioFixtures.h"

using platform::RiffChunk;
using platform::RiffReader;

namespace {

// Builds small RIFF files byte by byte and reads them back through a RiffReader, checking which
// chunk each search finds and how many bytes that chunk may hold. The helpers append little-endian
// sizes and four-letter tags to a vector, then write it to the one fixed name in a temporary
// directory, so a later write replaces an earlier one. A test opens the file, descends into the
// outer form with no parent, then passes that form as the parent when it searches for an inner
// chunk.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutTag(std::vector<std::uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

std::string Write(const zmtest::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.Path("r.riff");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(RiffReader, SearchSkipsOddChunksWithTheirPadByte) {
    std::vector<std::uint8_t> b;
    PutTag(b, "RIFF");
    // The size counts what follows the eight-byte header: form type 4, junk header 8, its payload
    // 3, one pad byte, data header 8, its payload 2, so 26.
    Put32(b, 4 + 8 + 3 + 1 + 8 + 2);
    PutTag(b, "WAVE");
    PutTag(b, "junk");
    // The stored size is 3 although four bytes follow: the pad byte belongs to the parent's size,
    // not to the chunk's own. Junk's payload starts at offset 20, so the data header is at 24; a
    // search that ignored the pad would look for it at 23.
    Put32(b, 3);
    b.insert(b.end(), {1, 2, 3, 0});
    PutTag(b, "data");
    Put32(b, 2);
    b.insert(b.end(), {7, 8});
    zmtest::TempDir dir;
    RiffReader r;
    ASSERT_TRUE(r.Open(Write(dir, b)));
    RiffChunk riff;
    ASSERT_EQ(0, r.Descend(riff, nullptr, RiffReader::Find::Next));
    EXPECT_EQ(platform::kFourCCRiff, riff.ckid);
    EXPECT_EQ(platform::kFourCCWave, riff.fccType);
    RiffChunk data;
    data.ckid = platform::kFourCCData;
    ASSERT_EQ(0, r.Descend(data, &riff, RiffReader::Find::Chunk));
    EXPECT_EQ(2u, data.cksize);
    std::uint8_t got[2];
    EXPECT_EQ(2, r.Read(got));
    EXPECT_EQ(7, got[0]);
    EXPECT_EQ(0, r.Ascend(data));
    // Nothing more inside the form.
    ASSERT_TRUE(r.Seek(riff.dataOffset + 4));
    // The seek went back to just past the form type, so this search passes both junk and data
    // before it reaches the end of the form and reports that nothing was found.
    RiffChunk fmt;
    fmt.ckid = platform::kFourCCFmt;
    EXPECT_EQ(platform::kRiffErrorChunkNotFound, r.Descend(fmt, &riff, RiffReader::Find::Chunk));
}

TEST(RiffReader, ChunkSizesStopAtTheEnclosingChunk) {
    std::vector<std::uint8_t> b;
    PutTag(b, "RIFF");
    Put32(b, 0xfffffff0);  // far past the file
    PutTag(b, "WAVE");
    PutTag(b, "data");
    Put32(b, 0x7fffffff);
    b.insert(b.end(), 10, 0x11);
    zmtest::TempDir dir;
    RiffReader r;
    ASSERT_TRUE(r.Open(Write(dir, b)));
    RiffChunk riff, data;
    ASSERT_EQ(0, r.Descend(riff, nullptr, RiffReader::Find::Next));
    // The file is 12 + 8 + 10 = 30 bytes long, so the form is cut to the 22 bytes after its
    // header. The data chunk is then cut to that form.
    EXPECT_EQ(b.size() - 8, riff.cksize);
    data.ckid = platform::kFourCCData;
    ASSERT_EQ(0, r.Descend(data, &riff, RiffReader::Find::Chunk));
    // The size as written stays readable in storedSize, while cksize holds the 10 bytes that are
    // really there.
    EXPECT_EQ(0x7fffffffu, data.storedSize);
    EXPECT_EQ(10u, data.cksize);
    // Leaving the chunk goes by the cut size, so the position lands on the end of the file at 30
    // and not some two gigabytes further on.
    EXPECT_EQ(0, r.Ascend(data));
    EXPECT_EQ(b.size(), r.Tell());
}

TEST(RiffReader, HeadersThatDoNotFitAreNotChunks) {
    zmtest::TempDir dir;
    for (std::vector<std::uint8_t> bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0}}) {
        RiffReader r;
        // A file with no bytes, or with only six of a header's eight, still opens; the shortage
        // shows up only on the descent, as a chunk that was not found.
        ASSERT_TRUE(r.Open(Write(dir, bytes)));
        RiffChunk c;
        EXPECT_EQ(platform::kRiffErrorChunkNotFound, r.Descend(c, nullptr, RiffReader::Find::Next));
    }
    RiffReader r;
    EXPECT_FALSE(r.Open(dir.Path("missing")));
    EXPECT_FALSE(r.Open(dir.Path("")));
}

// The other forms: RIFX stores its sizes most significant byte first, and RF64 (or BW64) takes
// the data chunk's size from its ds64 chunk (cut to the file like any other size). A file read
// after one of them is little-endian again.
TEST(RiffReader, BigEndianAndRf64SizesAreRead) {
    std::vector<std::uint8_t> rifx{'R', 'I', 'F', 'X'};
    // Most significant byte first: 18 for the form type, the data header and six bytes of payload.
    for (std::uint8_t v : {0, 0, 0, 4 + 8 + 6}) rifx.push_back(v);
    PutTag(rifx, "WAVE");
    PutTag(rifx, "data");
    for (std::uint8_t v : {0, 0, 0, 6}) rifx.push_back(v);
    rifx.insert(rifx.end(), 6, 0x22);

    std::vector<std::uint8_t> rf64{'R', 'F', '6', '4'};
    Put32(rf64, 0xffffffff);
    PutTag(rf64, "WAVE");
    PutTag(rf64, "ds64");
    // Three 64-bit values and the 32-bit table length make 28 bytes.
    Put32(rf64, 28);
    // In order: the form's size, the data chunk's size and the sample count, each written with its
    // low half first. The data size of 5 therefore starts at offset 28 of the file.
    for (std::uint64_t v : {std::uint64_t{0x100000000}, std::uint64_t{5}, std::uint64_t{0}}) {
        Put32(rf64, std::uint32_t(v));
        Put32(rf64, std::uint32_t(v >> 32));
    }
    Put32(rf64, 0);  // no table
    PutTag(rf64, "data");
    // All ones in the 32-bit field means that the real size is in ds64.
    Put32(rf64, 0xffffffff);
    rf64.insert(rf64.end(), 9, 0x33);  // 5 bytes of data and a chunk's worth after them

    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t form;
        bool bigEndian;
        // The declared size is what the file claims for the data chunk, and the held size is what
        // is left after the cut. They differ only in the last row, which claims 50 bytes where 9
        // remain.
        std::uint64_t declared, held;
    } rows[] = {
        {"RIFX", rifx, platform::kFourCCRifx, true, 6, 6},
        {"RF64", rf64, platform::kFourCCRf64, false, 5, 5},
        {"BW64",
         [&] {
             auto b = rf64;
             b[0] = 'B';
             b[1] = 'W';
             return b;
         }(),
         platform::kFourCCBw64, false, 5, 5},
        {"RF64 data size beyond the file",
         [&] {
             auto b = rf64;
             // Offset 28 is the lowest byte of the data size in ds64, so this turns 5 into 50.
             b[28] = 50;
             return b;
         }(),
         platform::kFourCCRf64, false, 50, 9},
    };
    zmtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RiffReader r;
        ASSERT_TRUE(r.Open(Write(dir, row.bytes)));
        RiffChunk riff;
        ASSERT_EQ(0, r.Descend(riff, nullptr, RiffReader::Find::Next));
        EXPECT_EQ(row.form, riff.ckid);
        EXPECT_EQ(platform::kFourCCWave, riff.fccType);
        EXPECT_EQ(row.bigEndian, r.BigEndian());
        RiffChunk data;
        data.ckid = platform::kFourCCData;
        ASSERT_EQ(0, r.Descend(data, &riff, RiffReader::Find::Chunk));
        EXPECT_EQ(row.declared, data.declaredSize);
        EXPECT_EQ(row.held, data.cksize);
        std::vector<std::uint8_t> got(data.cksize);
        EXPECT_EQ(std::int64_t(got.size()), r.Read(got));
        // Each file ends in a run of one repeated byte, so its last byte tells what the whole
        // payload must be.
        EXPECT_EQ(std::vector<std::uint8_t>(got.size(), row.bytes.back()), got);
    }
    // The next file opened is read in its own form.
    std::vector<std::uint8_t> riff{'R', 'I', 'F', 'F'};
    Put32(riff, 4);
    PutTag(riff, "WAVE");
    RiffReader r;
    ASSERT_TRUE(r.Open(Write(dir, rifx)));
    RiffChunk c;
    ASSERT_EQ(0, r.Descend(c, nullptr, RiffReader::Find::Next));
    // The same reader is opened again without a close between, so Open itself has to drop the
    // big-endian state left by the first file.
    ASSERT_TRUE(r.Open(Write(dir, riff)));
    ASSERT_EQ(0, r.Descend(c, nullptr, RiffReader::Find::Next));
    EXPECT_FALSE(r.BigEndian());
    EXPECT_EQ(4u, c.cksize);
}
