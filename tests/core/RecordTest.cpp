// Object records: the header, fixed-width fields with their zero fill, the path refusal, the
// existence test and short reads, byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ZorvanMedia.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/draw/LogFont.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/MediaStrings.h"
#include "tests/support/ProjectFile.h"

using com::ComPtr;
using zmtest::FilenameOf;
using zmtest::NameOf;
using zmtest::TakeString;
namespace fs = std::filesystem;
namespace record = zm::record;

namespace {

// Writes object records to files in a temporary folder and compares them, both as raw bytes and
// read back into an object. A record is a 280-byte header and then the payload; for a media file
// this is a 260-byte path and an 80-byte name, 620 bytes in all. Reading goes on from the current
// file position, so ReadHeader has to come before LoadMediaFileRecord. The fixture makes the
// folder before each test and removes it after; tests that need no file build and parse records in
// memory.
class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs side by side out of each other's folder.
        dir_ = fs::temp_directory_path() /
               ("zm-record-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    std::string Touch(const std::string& name) const {
        const std::string path = PathOf(name);
        // The temporary stream closes at the end of the statement, so the byte is in the file
        // before the path is returned.
        std::ofstream(path) << "x";
        return path;
    }

    static void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

using zmtest::Fd;
using zmtest::ReadAll;

ComPtr<IMediaObject> NewMediaObject() {
    ComPtr<IMediaObject> obj;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaObject, &obj));
    return obj;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

TEST_F(RecordFiles, StillImageRecordIsHeaderThenZeroFilledFields) {
    const std::string file = PathOf("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, record::SaveMediaFileRecord(fd.get(), CLSID_StillImage, "C:\\p\\a.jpg",
                                                    "Sunset"));
    }
    std::vector<std::uint8_t> expected;
    const CLSID& c = CLSID_StillImage;
    // The first three parts of the class id go out low byte first whatever the machine's order;
    // Data4 is a byte array and is copied as it is.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(c.Data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i) expected.push_back(static_cast<std::uint8_t>(c.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i) expected.push_back(static_cast<std::uint8_t>(c.Data3 >> (8 * i)));
    expected.insert(expected.end(), c.Data4, c.Data4 + 8);
    // The version, 1, in the low byte at offset 16, then zeros; with the 256 below, the header
    // comes to 16 + 8 + 256 = 280 bytes.
    expected.insert(expected.end(), {1, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), 256, 0);
    const auto path = Bytes("C:\\p\\a.jpg");
    expected.insert(expected.end(), path.begin(), path.end());
    // The path has 10 bytes, so 250 zeros fill its field of 260; likewise 6 + 74 = 80 for the
    // name.
    expected.insert(expected.end(), 250, 0);
    const auto name = Bytes("Sunset");
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), 74, 0);
    ASSERT_EQ(620u, expected.size());
    EXPECT_EQ(expected, ReadAll(file));
}

TEST_F(RecordFiles, LoadedRecordShowsTheSavedNameNotTheDerivedOne) {
    const std::string media = Touch("a.jpg");
    const std::string file = PathOf("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        // From the path alone the name would be a, so finding Sunset shows that the loader lets
        // the saved name win over the derived one.
        ASSERT_EQ(S_OK, record::SaveMediaFileRecord(fd.get(), CLSID_StillImage, media, "Sunset"));
    }
    Fd fd(file, O_RDONLY);
    CLSID clsid{};
    ASSERT_EQ(S_OK, record::ReadHeader(fd.get(), &clsid));
    EXPECT_TRUE(clsid == CLSID_StillImage);
    auto obj = NewMediaObject();
    ASSERT_EQ(S_OK, record::LoadMediaFileRecord(fd.get(), obj.get()));
    EXPECT_EQ("Sunset", NameOf(obj.get()));
    EXPECT_EQ(media, FilenameOf(obj.get()));
    // Header 280 and payload 340 have been consumed and no more, so a following record could be
    // read from here.
    EXPECT_EQ(off_t{620}, ::lseek(fd.get(), 0, SEEK_CUR));
}

TEST_F(RecordFiles, PathLongerThanItsFieldIsRefusedAndNothingWritten) {
    const std::string file = PathOf("project");
    Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(MEDIA_E_FILEIO,
              record::SaveMediaFileRecord(fd.get(), CLSID_StillImage, std::string(261, 'p'), "n"));
    // An empty file shows that the length is checked before even the header is written.
    EXPECT_TRUE(ReadAll(file).empty());
}

TEST_F(RecordFiles, PathFillingItsFieldIsKeptWhole) {
    // 260 bytes: no terminating zero, and the reader stops at the field's end, not at the
    // name that follows it.
    const std::string longPath = "/" + std::string(259, 'q');
    const std::string file = PathOf("project");
    {
        Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(S_OK, record::SaveMediaFileRecord(fd.get(), CLSID_StillImage, longPath, "Name"));
    }
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    ASSERT_EQ(620u, bytes.size());
    const std::span<const std::uint8_t> payload(bytes.data() + record::kHeaderSize, 340);
    EXPECT_EQ(longPath, record::GetText(payload, 0, record::kPathWidth));
    EXPECT_EQ("Name", record::GetText(payload, 260, record::kNameWidth));
}

TEST_F(RecordFiles, NamesAreCutAtACharacterBoundary) {
    struct Row {
        const char* name;
        std::string text;
        std::string stored;
    };
    // The width counts bytes, not characters. With 79 letters and a two-byte character, byte 80
    // would be half of it, so the whole character goes and 79 bytes stay; with 78 letters it ends
    // exactly at 80 and is kept.
    const Row rows[] = {
        {"fits", "Sunset", "Sunset"},
        {"exactly the width, no terminator", std::string(80, 'n'), std::string(80, 'n')},
        {"longer: cut to the width", std::string(85, 'n'), std::string(80, 'n')},
        {"two-byte character across the end", std::string(79, 'n') + "\xC3\xA9",
         std::string(79, 'n')},
        {"three-byte character across the end", std::string(78, 'n') + "\xE2\x82\xAC",
         std::string(78, 'n')},
        {"two-byte character ending at the end", std::string(78, 'n') + "\xC3\xA9",
         std::string(78, 'n') + "\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        record::RecordBuilder builder(CLSID_StillImage, record::kMediaFilePayloadSize);
        builder.PutText(record::kMediaFileNameOffset, record::kNameWidth, row.text);
        const auto payload = builder.Bytes().subspan(record::kHeaderSize);
        EXPECT_EQ(row.stored,
                  record::GetText(payload, record::kMediaFileNameOffset, record::kNameWidth));
        // Everything after the stored text up to the field's end is zero.
        for (std::size_t i = 260 + row.stored.size(); i < 340; ++i) ASSERT_EQ(0, payload[i]) << i;
    }
}

TEST(Record, FieldReadersNeverReadPastTheirField) {
    std::vector<std::uint8_t> payload(12, 'z');
    EXPECT_EQ("zzzz", record::GetText(payload, 4, 4));
    // The field would end at 14, past the 12 bytes there are, so the result is empty, not the two
    // bytes that exist.
    EXPECT_EQ("", record::GetText(payload, 10, 4));
    EXPECT_EQ("", record::GetText(payload, 13, 0));
    // 9 + 4 = 13 and, for the double, 5 + 8 = 13: one byte too many each time, which gives zero.
    EXPECT_EQ(0, record::GetInt32(payload, 9));
    EXPECT_EQ(0.0, record::GetDouble(payload, 5));
    // A zero inside the field ends the text: bytes 4 and 5 remain.
    payload[6] = 0;
    EXPECT_EQ("zz", record::GetText(payload, 4, 4));
}

TEST(Record, NumbersAreLittleEndian) {
    record::RecordBuilder builder(CLSID_TitleImage, 16);
    builder.PutInt32(0, -2);
    builder.PutDouble(4, 1.5);
    builder.PutInt32(14, 7);  // outside the payload: ignored
    const auto payload = builder.Bytes().subspan(record::kHeaderSize);
    // -2 is FE FF FF FF; 1.5 is 0x3FF8000000000000, so its two non-zero bytes, F8 and 3F, come
    // last, at offsets 10 and 11. The final four bytes stay zero because the write at 14 was
    // dropped whole: 14 + 4 is past 16.
    EXPECT_EQ((std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0,
                                         0, 0}),
              std::vector<std::uint8_t>(payload.begin(), payload.end()));
    EXPECT_EQ(-2, record::GetInt32(payload, 0));
    EXPECT_EQ(1.5, record::GetDouble(payload, 4));
    // Append returns where the new block starts, which is the old payload size, and grows the
    // payload from 16 to 24.
    const std::size_t entry = builder.Append(8);
    EXPECT_EQ(16u, entry);
    EXPECT_EQ(record::kHeaderSize + 24, builder.Bytes().size());
}

TEST_F(RecordFiles, MissingMediaFileLeavesTheObjectUnchanged) {
    struct Row {
        const char* name;
        std::string path;
    };
    // The directory does exist, so being there is not enough for the loader.
    const Row rows[] = {
        {"removed file", PathOf("gone.wav")},
        {"a directory", dir_.string()},
        {"empty path", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = PathOf("project");
        {
            Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
            // Saving succeeds for all three paths; it is loading that looks for the media file.
            ASSERT_EQ(S_OK,
                      record::SaveMediaFileRecord(fd.get(), CLSID_AudioSegment, row.path, "Song"));
        }
        Fd fd(file, O_RDONLY);
        ASSERT_EQ(S_OK, record::ReadHeader(fd.get(), nullptr));
        auto obj = NewMediaObject();
        EXPECT_EQ(MEDIA_E_FILENOTFOUND, record::LoadMediaFileRecord(fd.get(), obj.get()));
        EXPECT_EQ("", NameOf(obj.get()));
        EXPECT_EQ("", FilenameOf(obj.get()));
    }
}

TEST_F(RecordFiles, ShortReadIsAFileError) {
    const std::string media = Touch("a.wav");
    std::vector<std::uint8_t> payload(record::kMediaFilePayloadSize, 0);
    // The path names a file that exists, so the error has to come from the missing last byte of
    // the 340.
    std::copy(media.begin(), media.end(), payload.begin());
    payload.resize(339);
    const std::string file = PathOf("short");
    WriteAll(file, payload);
    Fd fd(file, O_RDONLY);
    auto obj = NewMediaObject();
    EXPECT_EQ(MEDIA_E_FILEIO, record::LoadMediaFileRecord(fd.get(), obj.get()));
    EXPECT_EQ("", FilenameOf(obj.get()));
    // A header cut short is refused too.
    const std::string header = PathOf("header");
    // One byte short of the 280.
    WriteAll(header, std::vector<std::uint8_t>(279, 0));
    Fd hfd(header, O_RDONLY);
    EXPECT_EQ(MEDIA_E_FILEIO, record::ReadHeader(hfd.get(), nullptr));
}

TEST_F(RecordFiles, RefusedWriteIsAFileError) {
    const std::string file = Touch("readonly");
    Fd fd(file, O_RDONLY);
    EXPECT_EQ(MEDIA_E_FILEIO, record::SaveMediaFileRecord(fd.get(), CLSID_StillImage, "/a", "b"));
    EXPECT_EQ(MEDIA_E_FILEIO, record::SaveMediaFileRecord(-1, CLSID_StillImage, "/a", "b"));
}

TEST(Record, HeaderWithOtherVersionIsRefused) {
    std::uint8_t header[record::kHeaderSize];
    record::PutHeader(header, CLSID_MovieFile);
    CLSID clsid{};
    ASSERT_TRUE(record::ParseHeader(header, &clsid));
    EXPECT_TRUE(clsid == CLSID_MovieFile);
    // Byte 16 is the low byte of the version, which PutHeader set to 1; the class id before it is
    // still good.
    header[16] = 2;
    EXPECT_FALSE(record::ParseHeader(header, &clsid));
}

// Five 4-byte numbers, eight single bytes and a face name of 32 make 20 + 8 + 32 = 60; a wider
// integer type or any padding would move the fields.
TEST(LogFont, LayoutIsTheSixtyByteRecordField) {
    using platform::LOGFONTA;
    EXPECT_EQ(0u, offsetof(LOGFONTA, lfHeight));
    EXPECT_EQ(16u, offsetof(LOGFONTA, lfWeight));
    EXPECT_EQ(20u, offsetof(LOGFONTA, lfItalic));
    EXPECT_EQ(27u, offsetof(LOGFONTA, lfPitchAndFamily));
    EXPECT_EQ(28u, offsetof(LOGFONTA, lfFaceName));
    EXPECT_EQ(60u, sizeof(LOGFONTA));
}
