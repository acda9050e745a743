// Video thumbnails: the key frame after the middle of an AVI file scaled to 80 x 60 and
// 40 x 30, the title substitute for other files, and damaged stream formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "platform/video/AviFile.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/platform/video/AviBuilder.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/video/SavedPicture.h"
#include "video/VideoThumbnail.h"

using com::ComPtr;
using zmtest::Save;
using zmtest::SavedBitmap;

namespace {

// A minimal AVI file: one video stream of identical frames, every frame a key frame, with an
// idx1 index. The stream format is the 40-byte header given.
struct TinyAvi {
    // Zero means uncompressed frames. Any other value also changes the chunk tag of each frame
    // from "00db" to "00dc".
    std::uint32_t compression = 0;
    std::uint32_t handler = 0;
    // The frame bytes are not worked out from these values, so a test that changes the size or
    // depth must fill the frame to match. With eight pixels to a row, all depths used here give
    // rows of a multiple of four bytes, and no padding is needed.
    int width = 8, height = 8, bits = 16;
    std::int64_t sizeImageField = -1;  // -1: the real size
    // Five frames leave room behind the middle: 5 / 2 + 1 = 3 is still a valid frame.
    int frames = 5;
    std::vector<unsigned char> frame;  // the bytes of every frame

    // Writes the file front to back. The size of a list is not known when its header is written,
    // so a zero goes in first, its position is kept, and patch fills it once the list has ended.
    // All numbers are little-endian, as AVI requires.
    std::vector<unsigned char> Bytes() const {
        std::vector<unsigned char> out;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back((unsigned char)(v >> (8 * i)));
        };
        auto u16 = [&](std::uint16_t v) {
            out.push_back((unsigned char)v);
            out.push_back((unsigned char)(v >> 8));
        };
        auto cc = [&](const char* s) {
            for (int i = 0; i < 4; ++i) out.push_back((unsigned char)s[i]);
        };
        // Overwrites four bytes that are already there and never extends the buffer, so the place
        // must have been written before.
        auto patch = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = (unsigned char)(v >> (8 * i));
        };
        const std::uint32_t frameBytes = std::uint32_t(frame.size());
        cc("RIFF");
        const std::size_t riffSize = out.size();
        u32(0);
        cc("AVI ");
        cc("LIST");
        const std::size_t hdrlSize = out.size();
        u32(0);
        cc("hdrl");
        cc("avih");
        // The body that follows must be exactly this long: ten values and four zeros of four bytes
        // each are 56. A field added or dropped here would shift everything behind it.
        u32(56);
        // Microseconds for each frame, which is 25 frames a second. It agrees with the 25 in the
        // byte rate below and with the rate of the stream header.
        u32(40000);
        u32(frameBytes * 25);
        u32(0);
        u32(0x10);
        u32(std::uint32_t(frames));
        u32(0);
        u32(1);
        u32(frameBytes);
        u32(std::uint32_t(width));
        u32(std::uint32_t(height));
        for (int i = 0; i < 4; ++i) u32(0);
        cc("LIST");
        const std::size_t strlSize = out.size();
        u32(0);
        cc("strl");
        cc("strh");
        // Again the exact length of the body: twelve four-byte units, counting the two short
        // values in the middle as one, and four shorts for the frame rectangle make 56.
        u32(56);
        cc("vids");
        u32(handler);
        u32(0);
        u16(0);
        u16(0);
        u32(0);
        // Scale 1 and rate 25 together give 25 frames a second. The stream start that follows is
        // 0, so frame numbers count from zero.
        u32(1);
        u32(25);
        u32(0);
        u32(std::uint32_t(frames));
        u32(frameBytes);
        u32(0xFFFFFFFF);
        u32(0);
        u16(0);
        u16(0);
        u16(std::uint16_t(width));
        u16(std::uint16_t(height));
        cc("strf");
        u32(40);
        // The first 40 is the length of the chunk; this one is the size field inside the bitmap
        // header itself.
        u32(40);
        u32(std::uint32_t(width));
        // A positive height means that the rows are stored bottom-up.
        u32(std::uint32_t(height));
        u16(1);
        u16(std::uint16_t(bits));
        u32(compression);
        // Only this field can be made to lie. The chunk sizes and the index keep the real length,
        // so a test can see whether the reader trusts the format header.
        u32(sizeImageField < 0 ? frameBytes : std::uint32_t(sizeImageField));
        u32(2835);
        u32(2835);
        u32(0);
        u32(0);
        // The stream list ends inside the header list, and both end here. Each size leaves out its
        // own tag and size field, hence the 4.
        patch(strlSize, std::uint32_t(out.size() - strlSize - 4));
        patch(hdrlSize, std::uint32_t(out.size() - hdrlSize - 4));
        cc("LIST");
        const std::size_t moviSize = out.size();
        u32(0);
        // Index offsets count from the "movi" tag and not from the start of the file. The first
        // frame therefore has offset 4, and with frames of 128 bytes the second has 4 + 8 + 128 =
        // 140.
        const std::size_t moviStart = out.size();
        cc("movi");
        std::vector<std::uint32_t> offsets;
        for (int i = 0; i < frames; ++i) {
            offsets.push_back(std::uint32_t(out.size() - moviStart));
            cc(compression ? "00dc" : "00db");
            u32(frameBytes);
            out.insert(out.end(), frame.begin(), frame.end());
            // Chunks start at even positions. The padding byte counts in the size of the list but
            // not in that of the frame.
            if (frameBytes & 1) out.push_back(0);
        }
        patch(moviSize, std::uint32_t(out.size() - moviSize - 4));
        cc("idx1");
        // Each index entry has 16 bytes: tag, flags, offset and length.
        u32(std::uint32_t(16 * frames));
        for (int i = 0; i < frames; ++i) {
            cc(compression ? "00dc" : "00db");
            // Marks the entry as a key frame. Without it the search for a key frame after the
            // middle would find nothing.
            u32(0x10);
            u32(offsets[std::size_t(i)]);
            u32(frameBytes);
        }
        // The outer size leaves out the first eight bytes, the "RIFF" tag and the size itself. It
        // comes last because the index belongs to it too.
        patch(riffSize, std::uint32_t(out.size() - 8));
        return out;
    }
};

ComPtr<IMediaObject> VideoFileAt(const std::string& path) {
    ComPtr<IMediaObject> file;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
    const std::u16string wide = com::Utf8ToUtf16(path);
    EXPECT_EQ(S_OK, file->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
    return file;
}

// Asks by creating a title image and letting it go again. Where that class is not available, the
// large icon has no substitute and fails with another code.
bool TitlesAvailable() {
    ComPtr<ITitleImage> title;
    return zm::CreateCatalogueObject(CLSID_TitleImage, &title) == S_OK;
}

}  // namespace

// 320 / 80 and 240 / 60 are both 4, so the scaling can be checked byte by byte: each thumbnail
// pixel must equal one source pixel, with no mixing of neighbours.
TEST(VideoThumbnail, Uncompressed320x240TakesEveryFourthPixelOfTheKeyFrameAfterTheMiddle) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("raw.avi");
    std::string why;
    ASSERT_TRUE(zmtest::WriteTestMedia(path,
                                       {.container = "avi",
                                        .video = AV_CODEC_ID_RAWVIDEO,
                                        .width = 320,
                                        .height = 240,
                                        .frames = 50},
                                       &why))
        << why;
    // The frame the thumbnail must come from: the first key frame at or after 0 + 50 / 2 + 1.
    std::unique_ptr<platform::AviFile> avi;
    ASSERT_EQ(S_OK, platform::AviFile::Open(path, &avi));
    // With a start of 0 and 50 frames the search begins at 0 + 25 + 1 = 26. Each raw frame is a
    // key frame, so 26 itself is the answer.
    const LONG key = avi->FindKeyFrame(avi->Start() + avi->Length() / 2 + 1);
    ASSERT_EQ(26, key);
    std::vector<unsigned char> frame(std::size_t(avi->SampleSize(key)));
    LONG got = 0;
    ASSERT_EQ(S_OK, avi->Read(key, frame, &got));
    std::int32_t storedHeight = 0;
    // Byte 8 of the bitmap header holds the height, and its sign tells the row order. It is copied
    // out because the format is a plain byte buffer without any promise of alignment.
    std::memcpy(&storedHeight, avi->Format().data() + 8, 4);

    auto file = VideoFileAt(path);
    IUnknown* icon = nullptr;
    ASSERT_EQ(S_OK, file->GetMediaIcon(&icon));
    const SavedBitmap bmp = Save(icon);
    icon->Release();
    ASSERT_EQ(80, bmp.width);
    ASSERT_EQ(60, bmp.height);
    EXPECT_EQ(26, zmtest::PatternNumber(bmp.pixels.data(), 80, 60));
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 80; ++c) {
            // Thumbnail rows are bottom-up; a top-down frame stores its bottom row last.
            const int sourceRow = storedHeight < 0 ? 239 - 4 * r : 4 * r;
            // A source row has 320 x 3 = 960 bytes and a thumbnail row 80 x 3 = 240, both without
            // padding. In a bottom-up frame the pixel at row 1, column 2 comes from byte 4 x 960 +
            // 8 x 3 = 3864 and lands at 246.
            const unsigned char* want =
                &frame[std::size_t(sourceRow) * 960 + std::size_t(4 * c) * 3];
            const unsigned char* have = &bmp.pixels[std::size_t(r) * 240 + std::size_t(c) * 3];
            ASSERT_EQ(0, std::memcmp(want, have, 3)) << "row " << r << " column " << c;
        }

    IUnknown* small = nullptr;
    ASSERT_EQ(S_OK, file->GetSmallMediaIcon(&small));
    const SavedBitmap smallBmp = Save(small);
    EXPECT_EQ(40, smallBmp.width);
    EXPECT_EQ(30, smallBmp.height);
    // The small icon comes from the same frame as the large one.
    EXPECT_EQ(26, zmtest::PatternNumber(smallBmp.pixels.data(), 40, 30));
    // Made once and kept.
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK, file->GetSmallMediaIcon(&again));
    EXPECT_EQ(small, again);
    again->Release();
    small->Release();
}

TEST(VideoThumbnail, CompressedAviIsDecodedFirst) {
    zmtest::TempDir dir;
    const std::string path = dir.Path("mpeg4.avi");
    std::string why;
    // With a key frame only every ten frames, the one wanted is not the one at the search
    // position. This tells a search for key frames from simply taking frame 21.
    ASSERT_TRUE(zmtest::WriteTestMedia(path,
                                       {.container = "avi",
                                        .video = AV_CODEC_ID_MPEG4,
                                        .width = 160,
                                        .height = 120,
                                        .frames = 40,
                                        .gop = 10},
                                       &why))
        << why;
    auto file = VideoFileAt(path);
    IUnknown* icon = nullptr;
    ASSERT_EQ(S_OK, file->GetMediaIcon(&icon));
    const SavedBitmap bmp = Save(icon);
    icon->Release();
    ASSERT_EQ(80, bmp.width);
    // Key frames every 10: the first at or after 40 / 2 + 1 is frame 30.
    EXPECT_EQ(30, zmtest::PatternNumber(bmp.pixels.data(), 80, 60));
}

TEST(VideoThumbnail, SixteenBitRedPixelsBecomeBlueGreenRedBytes) {
    zmtest::TempDir dir;
    TinyAvi avi;
    avi.frame.resize(8 * 8 * 2);
    // Each pixel is the little-endian value 0x7C00: the five red bits are set, green and blue are
    // zero.
    for (std::size_t i = 0; i < avi.frame.size(); i += 2) {
        avi.frame[i] = 0x00;
        avi.frame[i + 1] = 0x7C;
    }
    const std::string path = dir.Write("red16.avi", avi.Bytes());
    auto file = VideoFileAt(path);
    IUnknown* icon = nullptr;
    ASSERT_EQ(S_OK, file->GetMediaIcon(&icon));
    const SavedBitmap bmp = Save(icon);
    icon->Release();
    ASSERT_EQ(80u * 60 * 3, bmp.pixels.size());
    // The output has blue first and red last. Five set bits become 31 x 8 = 0xF8 and not 0xFF,
    // because the low three bits stay empty.
    for (std::size_t i = 0; i < bmp.pixels.size(); i += 3) {
        ASSERT_EQ(0x00, bmp.pixels[i]) << i;
        ASSERT_EQ(0x00, bmp.pixels[i + 1]) << i;
        ASSERT_EQ(0xF8, bmp.pixels[i + 2]) << i;
    }
}

TEST(VideoThumbnail, ImageSizeFieldsOfZeroOrBeyondTheBufferAreHarmless) {
    // The real size is 8 x 8 x 3 = 192 bytes. The three claims are none at all, far more than the
    // buffer holds, and too few for even one row.
    for (std::int64_t field : {std::int64_t(0), std::int64_t(1) << 30, std::int64_t(7)}) {
        SCOPED_TRACE(field);
        zmtest::TempDir dir;
        TinyAvi avi;
        avi.bits = 24;
        avi.sizeImageField = field;
        // All bytes are the same, so a byte taken from outside the frame would most likely stand
        // out in the picture.
        avi.frame.assign(8 * 8 * 3, 0x42);
        auto file = VideoFileAt(dir.Write("sized.avi", avi.Bytes()));
        IUnknown* icon = nullptr;
        ASSERT_EQ(S_OK, file->GetSmallMediaIcon(&icon));
        const SavedBitmap bmp = Save(icon);
        icon->Release();
        ASSERT_EQ(40u * 30 * 3, bmp.pixels.size());
        for (unsigned char b : bmp.pixels) ASSERT_EQ(0x42, b);
    }
}

// In all four cases there is no usable frame, for different reasons, and the outcome must be the
// same: no small icon, and the title in place of the large one.
TEST(VideoThumbnail, FramesNoDecoderHandlesAndOtherFilesGetTheTitleOrNoSmallIcon) {
    zmtest::TempDir dir;
    TinyAvi unknownCodec;
    unknownCodec.compression = platform::MakeFourCC('Z', 'Q', 'Z', 'Q');
    // Set in the stream header as well as in the format, so neither field can lead to a decoder.
    unknownCodec.handler = platform::MakeFourCC('Z', 'Q', 'Z', 'Q');
    unknownCodec.bits = 24;
    unknownCodec.frame.assign(64, 0x11);
    std::string why;
    const std::string mpeg = dir.Path("clip.mpg");
    ASSERT_TRUE(zmtest::WriteTestMedia(
        mpeg, {.container = "mpeg", .video = AV_CODEC_ID_MPEG1VIDEO, .frames = 10}, &why))
        << why;
    TinyAvi eightBit;
    eightBit.bits = 8;
    // 8 x 8 pixels of one byte are 64, so the frame is complete and uncompressed. What rules it
    // out is its depth.
    eightBit.frame.assign(64, 0x11);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"avi no decoder handles", dir.Write("zqzq.avi", unknownCodec.Bytes())},
        {"mpeg file", mpeg},
        {"8-bit frames", dir.Write("eight.avi", eightBit.Bytes())},
        {"truncated avi", dir.Write("cut.avi",
                                    [&] {
                                        auto b = unknownCodec.Bytes();
                                        // The first 100 bytes end just behind the "strl" tag: 12
                                        // for the file header, 12 for the header list, 64 for the
                                        // main header and 12 for the stream list. The file
                                        // announces a stream and then has no stream header.
                                        b.resize(100);
                                        return b;
                                    }())},
    };
    const bool titles = TitlesAvailable();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so the message count below starts from zero.
        platform::ScriptedUiProvider ui;
        platform::ScopedUiProvider scoped(ui);
        auto file = VideoFileAt(row.path);
        IUnknown* small = nullptr;
        EXPECT_EQ(MEDIA_E_THUMBNAIL, file->GetSmallMediaIcon(&small));
        EXPECT_EQ(nullptr, small);
        IUnknown* icon = nullptr;
        const HRESULT hr = file->GetMediaIcon(&icon);
        // Without the title class the code of the failed creation comes through to the caller.
        if (!titles) {
            EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, hr);
        } else {
            // No main window here: the title draws nothing, so the user is told.
            EXPECT_EQ(E_OUTOFMEMORY, hr);
            ASSERT_EQ(1u, ui.messages.size());
            EXPECT_EQ("Out of memory constructing video thumbnail?", ui.messages[0].text);
        }
        if (icon) icon->Release();
    }
}

// The result tells only how far the builder came, and the picture comes back separately. Neither a
// missing file nor a RIFF tag with nothing usable behind it may touch the out pointer.
TEST(VideoThumbnail, TheBuilderReportsWhetherItReachedThePictureDecoder) {
    zmtest::TempDir dir;
    com::ComPtr<IUnknown> picture;
    EXPECT_FALSE(zm::BuildVideoThumbnail(dir.Path("missing.avi"), 80, 60, &picture));
    EXPECT_FALSE(zm::BuildVideoThumbnail(dir.Write("junk.avi", {'R', 'I', 'F', 'F', 1, 2}), 80, 60,
                                         &picture));
    EXPECT_FALSE(picture);
    // Taken after the failed attempts and compared at the end, so the test does not depend on
    // blocks that other code may hold.
    const std::size_t blocks = platform::GlobalLiveBlockCount();
    TinyAvi avi;
    avi.bits = 32;
    avi.frame.assign(8 * 8 * 4, 0x20);
    EXPECT_TRUE(zm::BuildVideoThumbnail(dir.Write("ok.avi", avi.Bytes()), 80, 60, &picture));
    EXPECT_TRUE(picture);
    // The picture has to go before the count, since it may still hold on to the stream and its
    // block.
    picture = nullptr;
    EXPECT_EQ(blocks, platform::GlobalLiveBlockCount()) << "the BMP block is freed with its stream";
}

// The frame choice counts in the file's own sample numbers: a stream that claims to start at
// the top of their range still gives a thumbnail, without the middle position overflowing.
TEST(VideoThumbnail, StreamStartAtTheTopOfTheSampleRangeStillGivesAThumbnail) {
    zmtest::TempDir dir;
    // The two highest values of a signed 32-bit number. With three frames the middle position is
    // start + 3 / 2 + 1, so 0x7FFFFFFE + 2 would already leave the range.
    for (const std::uint32_t start : {0x7FFFFFFEu, 0x7FFFFFFFu}) {
        SCOPED_TRACE(start);
        zmtest::AviSpec layout;
        for (int i = 0; i < 3; ++i)
            layout.frames.push_back(std::vector<std::uint8_t>(8 * 4 * 3, std::uint8_t(0x40 * i)));
        layout.start = start;
        com::ComPtr<IUnknown> picture;
        // The start value is part of the file name, so both rounds can share one directory.
        EXPECT_TRUE(zm::BuildVideoThumbnail(
            dir.Write("top" + std::to_string(start) + ".avi", zmtest::BuildAvi(layout)), 80, 60,
            &picture));
        EXPECT_TRUE(picture);
    }
}
