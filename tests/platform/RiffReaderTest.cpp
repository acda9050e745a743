// Chunk navigation: searches skip other chunks (and their pad bytes), stop at the parent's
// end, and sizes never reach past the chunk that holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/RiffReader.h"
#include "tests/support/AudioFixtures.h"

using platform::RiffChunk;
using platform::RiffReader;

namespace {

// Appends v lowest byte first, the order RIFF uses for sizes, whatever the host's byte order: 26
// becomes 26, 0, 0, 0.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Copies exactly four characters without a terminator, so t must hold at least four.
void PutTag(std::vector<std::uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// Each call with the same dir rewrites the same r.riff, and an empty vector leaves a file of zero
// length.
std::string Write(const zmtest::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.File("r.riff");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(RiffReader, SearchSkipsOddChunksWithTheirPadByte) {
    std::vector<std::uint8_t> b;
    PutTag(b, "RIFF");
    // Form type 4, junk header 8, its 3 bytes and 1 pad, data header 8, its 2 bytes: 26 in all.
    Put32(b, 4 + 8 + 3 + 1 + 8 + 2);
    PutTag(b, "WAVE");
    PutTag(b, "junk");
    Put32(b, 3);
    // The final 0 is the pad byte, which the stored size of 3 leaves out. A search that ignored it
    // would look for the data header one byte too early.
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
    // The seek goes just past the four-byte form type, back to the junk header, so this search
    // passes both chunks before it runs out of form.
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
    // The file is 8 + 4 + 8 + 10 = 30 bytes, so the form is cut to the 22 that follow its header.
    EXPECT_EQ(b.size() - 8, riff.cksize);
    data.ckid = platform::kFourCCData;
    ASSERT_EQ(0, r.Descend(data, &riff, RiffReader::Find::Chunk));
    // The header's own number stays readable in storedSize, while cksize is cut to what the form
    // has left: 22 - 4 - 8 = 10.
    EXPECT_EQ(0x7fffffffu, data.storedSize);
    EXPECT_EQ(10u, data.cksize);
    // Ascending goes by the cut size, so it lands on the end of the file.
    EXPECT_EQ(0, r.Ascend(data));
    EXPECT_EQ(b.size(), r.Tell());
}

TEST(RiffReader, HeadersThatDoNotFitAreNotChunks) {
    zmtest::TempDir dir;
    // No bytes at all, then six: a tag and half a size, short of the eight a header takes. Both
    // files still open; it is Descend that reports the lack of a chunk.
    for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0}}) {
        RiffReader r;
        ASSERT_TRUE(r.Open(Write(dir, bytes)));
        RiffChunk c;
        EXPECT_EQ(platform::kRiffErrorChunkNotFound, r.Descend(c, nullptr, RiffReader::Find::Next));
    }
    RiffReader r;
    EXPECT_FALSE(r.Open(dir.File("missing")));
    EXPECT_FALSE(r.Open(dir.File("")));
}
