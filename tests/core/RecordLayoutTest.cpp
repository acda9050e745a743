// The record layout hosts are given (core/RecordLayout.h, core/TitleFont.h) is the layout the
// classes write: every class that saves a record is saved with a value in each field, and each
// value is read back at the offset the public header names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/RecordLayout.h"
#include "core/ResultCodes.h"
#include "core/TitleFont.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"
#include "tests/support/ProjectFile.h"

using com::ComPtr;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The offset counts from the start of the payload and the header size is added here, whereas
// Int32At and DoubleAt take an offset from the start of the record. Text that fills its field has
// no terminator, so the search for one stops at the field's width. A field that runs past the
// record gives a marker text that matches none of the expected strings.
std::string TextAt(const Bytes& record, std::size_t payloadOffset, std::size_t width) {
    const std::size_t at = ZM_RECORD_HEADER_SIZE + payloadOffset;
    if (at + width > record.size()) return "<outside the record>";
    const char* p = reinterpret_cast<const char*>(&record[at]);
    return std::string(p, strnlen(p, width));
}

// A record that is too short gives 0, so a check says something only when it expects another
// value. The bytes are copied because a field need not be aligned for its type.
std::int32_t Int32At(const Bytes& record, std::size_t at) {
    std::int32_t v = 0;
    if (at + 4 <= record.size()) std::memcpy(&v, &record[at], 4);
    return v;
}

double DoubleAt(const Bytes& record, std::size_t at) {
    double v = 0;
    if (at + 8 <= record.size()) std::memcpy(&v, &record[at], 8);
    return v;
}

// The string is freed right after the call, so the item must have taken its own copy for the name
// to appear in the record later.
void SetName(IMediaObject* item, const char16_t* name) {
    BSTR b = SysAllocString(name);
    EXPECT_EQ(S_OK, item->SetMediaName(b));
    SysFreeString(b);
}

// One class filled with a value per field, and the fields checked at their public offsets.
struct Row {
    const char* name;
    const CLSID* clsid;
    std::size_t size;  // the whole record
    // The window is passed to each fill, but only the title image uses it, as its owner.
    std::function<void(IMediaObject*, ZM_HWND)> fill;
    // Runs only after the record's size has been confirmed, so a check may index the bytes
    // directly.
    std::function<void(const Bytes&)> check;
};

// Builds the table the test walks through. A new class that saves a record needs a row here with
// its full size, a fill that sets its fields and a check that reads them back. Values within a row
// differ from one another, so two swapped fields cannot pass.
std::vector<Row> Rows() {
    // The two audio classes share one layout, so one helper makes both rows and only the class id
    // differs.
    auto mediaFile = [](const char* name, const CLSID* clsid) {
        return Row{name, clsid, ZM_RECORD_HEADER_SIZE + ZM_MEDIA_FILE_PAYLOAD_SIZE,
                   [](IMediaObject* item, ZM_HWND) { SetName(item, u"Holiday"); },
                   [](const Bytes& r) {
                       // No filename is set in the fill, so the path field has to read as empty.
                       EXPECT_EQ("", TextAt(r, ZM_MEDIA_FILE_PATH_OFFSET, ZM_RECORD_PATH_WIDTH));
                       EXPECT_EQ("Holiday",
                                 TextAt(r, ZM_MEDIA_FILE_NAME_OFFSET, ZM_RECORD_NAME_WIDTH));
                   }};
    };
    std::vector<Row> rows = {mediaFile("AudioSegment", &CLSID_AudioSegment),
                             mediaFile("MPEG3AudioSegment", &CLSID_MPEG3AudioSegment)};
    rows.push_back(
        {"VideoFile", &CLSID_VideoFile, ZM_RECORD_HEADER_SIZE + ZM_VIDEO_FILE_PAYLOAD_SIZE,
         [](IMediaObject* item, ZM_HWND) {
             // A name longer than the media-file records' field: this one is wider.
             SetName(item,
                     u"A day at the lake, filmed from the boat, with the long "
                     u"evening light over the water");
             ComPtr<IVideoFile> file;
             ASSERT_EQ(S_OK, item->QueryInterface(IID_IVideoFile, file.put_void()));
             BSTR device = SysAllocString(u"Camera 2");
             EXPECT_EQ(S_OK, file->SetCaptureDevice(device));
             SysFreeString(device);
         },
         [](const Bytes& r) {
             EXPECT_EQ(
                 "A day at the lake, filmed from the boat, with the long evening "
                 "light over the water",
                 TextAt(r, ZM_VIDEO_FILE_NAME_OFFSET, ZM_VIDEO_FILE_NAME_WIDTH));
             EXPECT_EQ("Camera 2",
                       TextAt(r, ZM_VIDEO_FILE_CAPTURE_DEVICE_OFFSET, ZM_RECORD_NAME_WIDTH));
         }});
    rows.push_back(
        {"TitleImage", &CLSID_TitleImage, ZM_RECORD_HEADER_SIZE + ZM_TITLE_PAYLOAD_SIZE,
         [](IMediaObject* item, ZM_HWND window) {
             ComPtr<ITitleImage> title;
             ASSERT_EQ(S_OK, item->QueryInterface(IID_ITitleImage, title.put_void()));
             // The owner is set before the title is created, just as the test sets it before a
             // title is loaded.
             EXPECT_EQ(S_OK, title->SetOwner(LONG(window)));
             // The braces zero the whole structure, so the members not set below hold defined
             // values when the font is copied into the record.
             ZmLogFont font{};
             font.lfHeight = -30;
             font.lfWeight = ZM_FW_BOLD;
             std::strcpy(font.lfFaceName, "Arial");
             BSTR text = SysAllocString(u"The End");
             // The font travels as an integer that holds its address, so the structure has to
             // outlive the call. The font colour comes before the background colour, and the two
             // differ so that the check can tell which field each one landed in.
             EXPECT_EQ(S_OK, title->CreateTitle(ZM_TITLE_SET_ALL, LONG_PTR(&font), 0x0000FF,
                                                0x00FF00, ZM_TITLE_ALIGN_RIGHT, text));
             SysFreeString(text);
             SetName(item, u"Closing");
         },
         [](const Bytes& r) {
             ZmLogFont font{};
             // The font is copied out whole, because its bytes in the record need not be aligned
             // for the structure.
             std::memcpy(&font, &r[ZM_RECORD_HEADER_SIZE + ZM_TITLE_FONT_OFFSET], sizeof font);
             EXPECT_EQ(ZM_FW_BOLD, font.lfWeight);
             EXPECT_STREQ("Arial", font.lfFaceName);
             EXPECT_EQ(0x00FF00, Int32At(r, ZM_RECORD_HEADER_SIZE + ZM_TITLE_BK_COLOR_OFFSET));
             EXPECT_EQ(0x0000FF, Int32At(r, ZM_RECORD_HEADER_SIZE + ZM_TITLE_FONT_COLOR_OFFSET));
             EXPECT_EQ("The End", TextAt(r, ZM_TITLE_TEXT_OFFSET, ZM_TITLE_TEXT_WIDTH));
             EXPECT_EQ(ZM_TITLE_ALIGN_RIGHT,
                       Int32At(r, ZM_RECORD_HEADER_SIZE + ZM_TITLE_ALIGNMENT_OFFSET));
             // The fill sets no duration, so the check asks only that the title wrote a positive
             // one of its own.
             EXPECT_GT(DoubleAt(r, ZM_RECORD_HEADER_SIZE + ZM_TITLE_DURATION_OFFSET), 0.0);
             EXPECT_EQ("Closing", TextAt(r, ZM_TITLE_NAME_OFFSET, ZM_RECORD_NAME_WIDTH));
         }});
    rows.push_back(
        {"MovieFile", &CLSID_MovieFile,
         ZM_RECORD_HEADER_SIZE + ZM_MOVIE_PAYLOAD_SIZE + 2 * ZM_MOVIE_ENTRY_SIZE,
         [](IMediaObject* item, ZM_HWND) {
             ComPtr<IMovieFile> movie;
             ASSERT_EQ(S_OK, item->QueryInterface(IID_IMovieFile, movie.put_void()));
             SetName(item, u"Summer");
             BSTR text = SysAllocString(u"Two weeks by the sea");
             EXPECT_EQ(S_OK, movie->SetMovieDescription(text));
             SysFreeString(text);
             BSTR device = SysAllocString(u"Deck");
             EXPECT_EQ(S_OK, movie->SetCaptureDevice(device));
             SysFreeString(device);
             // 95.5 is exact in binary, so the check can compare it with plain equality.
             EXPECT_EQ(S_OK, movie->SetMovieLength(95.5));
             const struct {
                 const char16_t* path;
                 int encoding;
             } files[] = {{u"/movies/summer.mp4", 1500}, {u"/movies/summer-small.mp4", 300}};
             for (const auto& f : files) {
                 BSTR file = SysAllocString(f.path);
                 EXPECT_EQ(S_OK, movie->AddMovieFile(file, f.encoding));
                 SysFreeString(file);
             }
         },
         [](const Bytes& r) {
             EXPECT_EQ(95.5, DoubleAt(r, ZM_RECORD_HEADER_SIZE + ZM_MOVIE_LENGTH_OFFSET));
             EXPECT_EQ("Summer", TextAt(r, ZM_MOVIE_NAME_OFFSET, ZM_RECORD_NAME_WIDTH));
             EXPECT_EQ("Two weeks by the sea",
                       TextAt(r, ZM_MOVIE_DESCRIPTION_OFFSET, ZM_MOVIE_DESCRIPTION_WIDTH));
             EXPECT_EQ(2, Int32At(r, ZM_RECORD_HEADER_SIZE + ZM_MOVIE_FILE_COUNT_OFFSET));
             EXPECT_EQ("Deck", TextAt(r, ZM_MOVIE_CAPTURE_DEVICE_OFFSET, ZM_RECORD_NAME_WIDTH));
             // Entry n starts at the payload size plus n entry sizes, counting from 0, so this is
             // entry 1. Reading the second entry tests the entry size as well, which the first
             // alone would not. TextAt adds the header size itself; the Int32At call has to add it
             // by hand.
             const std::size_t second = ZM_MOVIE_PAYLOAD_SIZE + ZM_MOVIE_ENTRY_SIZE;
             EXPECT_EQ("/movies/summer-small.mp4",
                       TextAt(r, second + ZM_MOVIE_ENTRY_PATH_OFFSET, ZM_RECORD_PATH_WIDTH));
             EXPECT_EQ(300,
                       Int32At(r, ZM_RECORD_HEADER_SIZE + second + ZM_MOVIE_ENTRY_ENCODING_OFFSET));
         }});
    return rows;
}

}  // namespace

TEST(PublicRecordLayout, EveryFieldLiesWhereTheHostHeaderSays) {
    const ZM_HWND window = ZmCreateWindow();
    // The process id keeps test runs that happen at the same time from writing to the same file.
    const fs::path file = fs::temp_directory_path() / ("zm-layout-" + std::to_string(::getpid()));
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaObject> item;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(*row.clsid, &item));
        row.fill(item.get(), window);
        {
            // All rows reuse one file, so O_TRUNC is needed: without it a short record would keep
            // the tail of a longer one before it and fail the size check. The inner block ends the
            // descriptor's life before the file is read back.
            zmtest::Fd fd(file.string(), O_WRONLY | O_CREAT | O_TRUNC);
            ASSERT_EQ(S_OK, item->SaveToDisk(fd.get()));
        }
        const Bytes record = zmtest::ReadAll(file.string());
        // This has to be fatal, since the header copy and the row's check below read at fixed
        // offsets and would run past the end of a short record.
        ASSERT_EQ(row.size, record.size());
        ZmRecordHeader header;
        std::memcpy(&header, record.data(), sizeof header);
        EXPECT_TRUE(header.clsid == *row.clsid);
        EXPECT_EQ(ZM_RECORD_VERSION_MAJOR, header.versionMajor);
        EXPECT_EQ(ZM_RECORD_VERSION_MINOR, header.versionMinor);
        row.check(record);

        // A host loads it back the way the header describes: the class the header names, the
        // file positioned at the first payload byte.
        ComPtr<IMediaObject> loaded;
        // The class id comes from the header just read, not from the row, so the record alone
        // decides what is created.
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(header.clsid, &loaded));
        ComPtr<ITitleImage> title;
        // The query succeeds only for an item that offers ITitleImage; the others are loaded
        // without an owner.
        if (loaded->QueryInterface(IID_ITitleImage, title.put_void()) == S_OK)
            title->SetOwner(LONG(window));
        zmtest::Fd fd(file.string(), O_RDONLY);
        // LoadFromDisk starts reading at the descriptor's current position, so the header has to
        // be skipped first. lseek returns the new offset, which confirms the move.
        ASSERT_EQ(off_t(ZM_RECORD_HEADER_SIZE), ::lseek(fd.get(), ZM_RECORD_HEADER_SIZE, SEEK_SET));
        const HRESULT hr = loaded->LoadFromDisk(fd.get());
        // The audio and video records name no media file and the movie no thumbnail: those
        // loads end with "file not found" once they have read the record.
        EXPECT_TRUE(hr == S_OK || hr == MEDIA_E_FILENOTFOUND) << std::hex << hr;
    }
    fs::remove(file);
    ZmDestroyWindow(window);
}
