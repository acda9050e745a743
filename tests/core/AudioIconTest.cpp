// The audio icon bitmap the module carries: its header, its size and its picture.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/AudioIcon.h"
#include "core/ResultCodes.h"
#include "platform/draw/Gdi.h"
#include "platform/picture/Picture.h"

namespace {

// Checks the icon at two levels: first the raw DIB bytes, header field by field and then pixel by
// pixel, and after that the picture objects made from them. The picture tests tell who owns what
// from reference counts and from the count of live GDI objects, compared with a baseline taken in
// the same test. Failure is provoked by lowering the pixel limit below the icon's size; the limit
// is put back to 0 before the results are checked, so that a failing check cannot leave it
// lowered.
std::uint32_t U32(const unsigned char* p) {
    // The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
    // would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::size_t kHeaderBytes = 40;
// 80 pixels of 3 bytes make 240, already a multiple of 4, so the DIB rows need no padding and 60
// of them give the 14400 image bytes.
constexpr std::size_t kRowBytes = 240;

}  // namespace

TEST(AudioIcon, BitmapIsAn80By60TwentyFourBitDib) {
    const com::ResourceBytes dib = zm::AudioIconBitmap();
    ASSERT_NE(nullptr, dib.data());
    ASSERT_EQ(kHeaderBytes + 14400, dib.size());
    const unsigned char* h = dib.data();
    EXPECT_EQ(40u, U32(h + 0));                            // header size
    EXPECT_EQ(80, static_cast<std::int32_t>(U32(h + 4)));  // width
    EXPECT_EQ(60, static_cast<std::int32_t>(U32(h + 8)));  // height, positive: bottom-up
    EXPECT_EQ(1, U16(h + 12));                             // planes
    EXPECT_EQ(24, U16(h + 14));                            // bits per pixel
    EXPECT_EQ(0u, U32(h + 16));                            // uncompressed
    EXPECT_EQ(14400u, U32(h + 20));                        // image bytes
    EXPECT_EQ(11808u, U32(h + 24));                        // pixels per metre, x
    EXPECT_EQ(11808u, U32(h + 28));                        // pixels per metre, y
    EXPECT_EQ(0u, U32(h + 32));                            // no colour table
    EXPECT_EQ(0u, U32(h + 36));
}

TEST(AudioIcon, GreyNoteOnMidGreyBackground) {
    const com::ResourceBytes dib = zm::AudioIconBitmap();
    ASSERT_EQ(kHeaderBytes + 14400, dib.size());
    const unsigned char* pixels = dib.data() + kHeaderBytes;
    // Rows count in storage order, so row 0 is the bottom line of the picture. The last pixel,
    // at(79, 59), starts at 59 * 240 + 237 = 14397 and ends with the image.
    auto at = [&](int col, int row) { return pixels + row * kRowBytes + col * 3; };
    // Corners and edges are background: blue 127, green 128, red 128.
    for (auto [col, row] : {std::pair{0, 0}, {79, 0}, {0, 59}, {79, 59}, {40, 0}, {40, 59}}) {
        SCOPED_TRACE(testing::Message() << col << "," << row);
        EXPECT_EQ(127, at(col, row)[0]);
        EXPECT_EQ(128, at(col, row)[1]);
        EXPECT_EQ(128, at(col, row)[2]);
    }
    int background = 0, note = 0;
    for (int row = 0; row < 60; ++row) {
        for (int col = 0; col < 80; ++col) {
            const unsigned char* p = at(col, row);
            if (p[0] == 127 && p[1] == 128 && p[2] == 128) {
                ++background;
                continue;
            }
            // Everything else is grey, darker than the background, edges blended into it.
            EXPECT_LE(p[1], 128);
            EXPECT_EQ(p[1], p[2]);
            // Blue may differ by one because the background itself is 127 in blue and 128 in the
            // others, which blended edge pixels can inherit.
            EXPECT_LE(std::abs(p[0] - p[1]), 1);
            if (p[0] == p[1] && p[1] < 80) ++note;
        }
    }
    EXPECT_GT(note, 200);
    EXPECT_GT(background, 3000);
}

namespace {

com::ComPtr<IPicture> PictureOf(const com::ComPtr<IUnknown>& field) {
    com::ComPtr<IPicture> picture;
    EXPECT_EQ(S_OK, field.As(&picture));
    return picture;
}

}  // namespace

TEST(AudioIcon, PictureShowsTheWholeBitmapAtFullSize) {
    com::ComPtr<IUnknown> field;
    ASSERT_EQ(S_OK, zm::MakeAudioIconPicture(&field));
    auto picture = PictureOf(field);
    SHORT type = 0;
    ASSERT_EQ(S_OK, picture->get_Type(&type));
    EXPECT_EQ(PICTYPE_BITMAP, type);
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    ASSERT_EQ(S_OK, picture->get_Width(&width));
    ASSERT_EQ(S_OK, picture->get_Height(&height));
    EXPECT_EQ(80, platform::HimetricToPixels(width));
    EXPECT_EQ(60, platform::HimetricToPixels(height));

    // Drawn 1:1: background in the corner, the note's head dark, upright (head low, flag high).
    const platform::HDC dc = platform::CreateCompatibleDC(platform::HDC{});
    const platform::HBITMAP target = platform::CreateCompatibleBitmap(dc, 80, 60);
    const platform::HGDIOBJ old = platform::SelectObject(dc, target);
    // IPicture measures its source from the bottom edge, so starting at height and going by
    // -height draws the picture upright.
    ASSERT_EQ(S_OK, picture->Render(dc, 0, 0, 80, 60, 0, height, width, -height, nullptr));
    EXPECT_EQ(platform::RGB(128, 128, 127), platform::GetPixel(dc, 0, 0));
    EXPECT_EQ(platform::RGB(128, 128, 127), platform::GetPixel(dc, 79, 59));
    EXPECT_EQ(platform::RGB(72, 72, 72), platform::GetPixel(dc, 33, 44));
    EXPECT_EQ(platform::RGB(128, 128, 127), platform::GetPixel(dc, 33, 12));
    // The bitmap must be out of the device context before it is deleted, as GDI does not delete a
    // selected one.
    platform::SelectObject(dc, old);
    platform::DeleteObject(target);
    platform::DeleteDC(dc);
}

TEST(AudioIcon, EachPictureIsANewObjectThatOwnsItsBitmap) {
    const std::size_t before = platform::GdiLiveObjectCount();
    com::ComPtr<IUnknown> large, small;
    ASSERT_EQ(S_OK, zm::MakeAudioIconPicture(&large));
    ASSERT_EQ(S_OK, zm::MakeAudioIconPicture(&small));
    EXPECT_NE(large.get(), small.get());
    EXPECT_EQ(before + 2, platform::GdiLiveObjectCount());
    // Remaking into a field releases the picture it held, and with it its bitmap.
    IUnknown* first = large.get();
    // The extra reference keeps the first picture alive past its replacement, so the new one
    // cannot reuse its address and the Release below can show that the field let go.
    first->AddRef();
    ASSERT_EQ(S_OK, zm::MakeAudioIconPicture(&large));
    EXPECT_NE(first, large.get());
    EXPECT_EQ(0u, first->Release());
    EXPECT_EQ(before + 2, platform::GdiLiveObjectCount());
    large.reset();
    small.reset();
    EXPECT_EQ(before, platform::GdiLiveObjectCount());
}

TEST(AudioIcon, BitmapThatCannotBeLoadedGivesPictureFailureAndEmptyField) {
    com::ComPtr<IUnknown> field;
    ASSERT_EQ(S_OK, zm::MakeAudioIconPicture(&field));
    // Taken with the field's own bitmap already counted; the failed call must release it, hence
    // before - 1 at the end.
    const std::size_t before = platform::GdiLiveObjectCount();
    platform::SetMaxPicturePixels(100);  // smaller than the icon
    const HRESULT hr = zm::MakeAudioIconPicture(&field);
    platform::SetMaxPicturePixels(0);
    EXPECT_EQ(MEDIA_E_PICTURE, hr);
    EXPECT_FALSE(field);
    EXPECT_EQ(before - 1, platform::GdiLiveObjectCount());
}

TEST(AudioIcon, GetterMakesThePictureOnceThenAddsReferences) {
    com::ComPtr<IUnknown> field;
    IUnknown* first = nullptr;
    ASSERT_EQ(S_OK, zm::ReturnAudioIcon(&field, &first));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(field.get(), first);
    IUnknown* second = nullptr;
    ASSERT_EQ(S_OK, zm::ReturnAudioIcon(&field, &second));
    EXPECT_EQ(first, second);
    // Field + two callers.
    EXPECT_EQ(2u, second->Release());
    // Only the field's reference is left.
    EXPECT_EQ(1u, first->Release());
}

TEST(AudioIcon, GetterFailureLeavesTheOutValueUnwritten) {
    com::ComPtr<IUnknown> field;
    // A marker that is not dereferenced; finding it unchanged shows that the failed getter wrote
    // nothing, not even null.
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x1);
    platform::SetMaxPicturePixels(100);
    const HRESULT hr = zm::ReturnAudioIcon(&field, &icon);
    platform::SetMaxPicturePixels(0);
    EXPECT_EQ(MEDIA_E_PICTURE, hr);
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1), icon);
    // The next call tries again.
    ASSERT_EQ(S_OK, zm::ReturnAudioIcon(&field, &icon));
    ASSERT_NE(nullptr, icon);
    icon->Release();
}
