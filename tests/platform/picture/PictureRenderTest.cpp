// The picture object: HIMETRIC sizes, drawing (1:1, enlarged, reduced, clipped, mirrored),
// writing as BMP, and pictures made from bitmap handles.
#include <gtest/gtest.h>

#include "platform/draw/GdiObjects.h"
#include "tests/support/PictureFixtures.h"

using namespace pictest;
using namespace platform;

namespace {

// PNG is lossless, so tests can compare drawn pixels with the image exactly. The check is a
// non-fatal one because fatal assertions need a function that returns void.
com::ComPtr<IPicture> PictureOf(const Image& image) {
    com::ComPtr<IPicture> picture;
    EXPECT_EQ(S_OK, LoadPicture(EncodePng(image), &picture));
    return picture;
}

}  // namespace

// An inch is 2540 HIMETRIC units, so a size is pixels * 2540 / 96 rounded to nearest: 320 gives
// 8466.67 and becomes 8467, 1 gives 26.46 and becomes 26. The fixed height of 2 pixels gives 52.9,
// hence 53. Converting back must return the original pixel count despite the rounding.
TEST(Picture, SizesAreHimetricAtNinetySixDotsPerInch) {
    struct Row {
        int pixels;
        LONG himetric;
    } rows[] = {{640, 16933}, {480, 12700}, {320, 8467}, {1, 26}, {96, 2540}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pixels);
        com::ComPtr<IPicture> picture = PictureOf(Image(row.pixels, 2));
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        ASSERT_EQ(S_OK, picture->get_Width(&w));
        ASSERT_EQ(S_OK, picture->get_Height(&h));
        EXPECT_EQ(row.himetric, w);
        EXPECT_EQ(53, h);
        EXPECT_EQ(row.pixels, HimetricToPixels(w));
    }
}

// The canvas is larger than the picture and filled with a marker colour first, so the test catches
// pixels written outside the target as well as wrong ones inside it.
TEST(Picture, OneToOneDrawingIsExactOnEveryCanvasKind) {
    const Image image = Pattern(37, 23, 3);
    com::ComPtr<IPicture> picture = PictureOf(image);
    struct Row {
        const char* name;
        int bits;
        bool bottomUp;
    } rows[] = {{"32 bits top-down", 32, false}, {"24 bits bottom-up", 24, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(50, 40, row.bits, row.bottomUp);
        canvas.Fill({1, 2, 3});
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), canvas, 3, 4, 37, 23));
        const Image got = canvas.Read();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x) {
                // The picture is 37 x 23 at (3,4), so it covers columns 3 to 39 and rows 4 to 26.
                const bool inside = x >= 3 && x < 40 && y >= 4 && y < 27;
                ASSERT_EQ((inside ? image.at(x - 3, y - 4) : Rgb{1, 2, 3}), got.at(x, y))
                    << x << "," << y;
            }
        SaveFrame(std::string("render-1to1-") + std::to_string(row.bits), got);
    }
}

// Integer division maps each canvas pixel to its source: at factor 3, columns 3, 4 and 5 all show
// source column 1. The comparison is exact, so smoothing between neighbours would fail.
TEST(Picture, WholeNumberEnlargementsRepeatPixels) {
    const Image image = Pattern(5, 3, 4);
    com::ComPtr<IPicture> picture = PictureOf(image);
    for (int factor : {2, 3, 4}) {
        SCOPED_TRACE(factor);
        Canvas canvas(5 * factor, 3 * factor, 24, true);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), canvas, 0, 0, 5 * factor, 3 * factor));
        const Image got = canvas.Read();
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                ASSERT_EQ(image.at(x / factor, y / factor), got.at(x, y)) << x << "," << y;
        if (factor == 2) SaveFrame("render-2x", got);
    }
}

TEST(Picture, ReductionsAverageInsteadOfDroppingPixels) {
    // One-pixel black and white checks: any pixel picking would give pure black or white.
    Image checks(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) checks.at(x, y) = (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{};
    com::ComPtr<IPicture> picture = PictureOf(checks);
    // The first two sizes divide the picture evenly by 2 and 4. The third takes 3.2 source pixels
    // per canvas pixel, so its averages include parts of pixels and do not come out at exactly
    // half.
    for (auto [w, h] : {std::pair{32, 24}, {16, 12}, {20, 15}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Canvas canvas(w, h);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), canvas, 0, 0, w, h));
        const Image got = canvas.Read();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Half white averages to about 128. The tolerance accepts 108 to 148, far from the
                // 0 or 255 that a picked pixel would give.
                EXPECT_NEAR(128, got.at(x, y).g, 20) << x << "," << y;
            }
        if (w == 16) SaveFrame("render-reduced", got);
    }
}

TEST(Picture, ReductionKeepsBandsInPlace) {
    // A 1000 x 800 picture of 100-row bands drawn 320 x 256 at y -8, as a still fits it.
    Image bands(1000, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            bands.at(x, y) = (y / 100) % 2 ? Rgb{250, 250, 250} : Rgb{0, 0, 200};
    com::ComPtr<IPicture> picture = PictureOf(bands);
    Canvas frame(320, 240, 24, true);
    // The scale is 0.32 both ways, so a band of 100 rows becomes 32. The target is 16 rows taller
    // than the frame, and starting at -8 cuts 8 rows off the top and 8 off the bottom.
    ASSERT_EQ(S_OK, DrawUpright(picture.get(), frame, 0, -8, 320, 256));
    const Image got = frame.Read();
    // Band k covers frame rows 32k - 8 .. 32k + 24; check the middle of each band.
    for (int k = 0; k < 8; ++k) {
        // The middle lies 16 rows from either edge of the band, clear of rows that may mix two
        // bands. Band 0 is read at row 8 and band 7 at row 232.
        const int y = 32 * k - 8 + 16;
        if (y < 0 || y >= 240) continue;
        EXPECT_EQ(k % 2 ? Rgb({250, 250, 250}) : Rgb({0, 0, 200}), got.at(160, y)) << "band " << k;
    }
    SaveFrame("render-still-fit-1000x800", got);
}

TEST(Picture, DrawingIsClippedToTheCanvas) {
    const Image image = Pattern(20, 20, 5);
    com::ComPtr<IPicture> picture = PictureOf(image);
    Canvas canvas(10, 10);
    // The negative origin moves the picture left and up, so canvas pixel (0,0) must show picture
    // pixel (5,7). Clipping must cut the picture and not shift or rescale it.
    ASSERT_EQ(S_OK, DrawUpright(picture.get(), canvas, -5, -7, 20, 20));
    const Image got = canvas.Read();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(image.at(x + 5, y + 7), got.at(x, y));
    EXPECT_EQ(S_OK, DrawUpright(picture.get(), canvas, 100, 100, 20, 20));  // wholly outside
}

// Source coordinates are in HIMETRIC with y growing upwards from the bottom edge. An upright
// drawing therefore starts at the top, ySrc = h, and runs down with a negative height, while
// starting at 0 with a positive height turns it over. A negative width starting at w mirrors it
// left to right.
TEST(Picture, SourceExtentsChooseOrientation) {
    const Image image = Pattern(6, 4, 6);
    com::ComPtr<IPicture> picture = PictureOf(image);
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    struct Row {
        const char* name;
        LONG xSrc, ySrc, cxSrc, cySrc;
        bool flipX, flipY;
    } rows[] = {{"upright", 0, h, w, -h, false, false},
                {"upside down", 0, 0, w, h, false, true},
                {"mirrored", w, h, -w, -h, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(6, 4, 24, true);
        ASSERT_EQ(S_OK, picture->Render(canvas.dc(), 0, 0, 6, 4, row.xSrc, row.ySrc, row.cxSrc,
                                        row.cySrc, nullptr));
        const Image got = canvas.Read();
        // A flip is checked by reading the source from the far side: canvas column 0 must equal
        // column 5 when mirrored, and row 0 must equal row 3 when upside down.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(image.at(row.flipX ? 5 - x : x, row.flipY ? 3 - y : y), got.at(x, y))
                    << x << "," << y;
    }
}

// 106 is the HIMETRIC size of 4 pixels. An unknown device context or a source width of zero is an
// error, but a target width of zero succeeds because there is simply nothing to draw.
TEST(Picture, RenderRefusesBadArguments) {
    com::ComPtr<IPicture> picture = PictureOf(Pattern(4, 4));
    Canvas canvas(4, 4);
    EXPECT_EQ(E_INVALIDARG, picture->Render(HDC(0x1234), 0, 0, 4, 4, 0, 106, 106, -106, nullptr));
    EXPECT_EQ(E_INVALIDARG, picture->Render(canvas.dc(), 0, 0, 4, 4, 0, 106, 0, -106, nullptr));
    EXPECT_EQ(S_OK, picture->Render(canvas.dc(), 0, 0, 0, 4, 0, 106, 106, -106, nullptr));
}

TEST(Picture, SaveAsFileWritesABmpThatLoadsBackIdentical) {
    const Image image = Pattern(37, 23, 9);
    for (bool fromJpeg : {false, true}) {
        SCOPED_TRACE(fromJpeg ? "decoded JPEG" : "PNG");
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK,
                  LoadPicture(fromJpeg ? EncodeJpeg(image, JpegKind::Colour) : EncodePng(image),
                              &picture));
        com::ComPtr<IStream> stream;
        // The second argument makes the stream own its memory block, so releasing the stream frees
        // it and the test must not.
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(0, 1, stream.put()));
        LONG size = 0;
        ASSERT_EQ(S_OK, picture->SaveAsFile(stream.get(), 1, &size));
        // A row of 37 pixels takes 111 bytes, padded to 112. With 23 rows and 54 bytes of headers
        // the file is 2630 bytes.
        const LONG expectedSize = 54 + 23 * DibRowBytes(37, 24);
        EXPECT_EQ(expectedSize, size);

        HGLOBAL block = 0;
        ASSERT_EQ(S_OK, GetHGlobalFromStream(stream.get(), &block));
        // The fields are read at their fixed offsets in the BMP headers: file size at 2, start of
        // the pixels at 10, header size at 14, height at 22 and bits per pixel at 28. All are
        // little-endian, and those below 256 are checked by their lowest byte.
        const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
        EXPECT_EQ('B', bytes[0]);
        EXPECT_EQ('M', bytes[1]);
        EXPECT_EQ(std::uint32_t(expectedSize),
                  bytes[2] | bytes[3] << 8 | bytes[4] << 16 | std::uint32_t(bytes[5]) << 24);
        EXPECT_EQ(54, bytes[10]);
        EXPECT_EQ(40, bytes[14]);
        EXPECT_EQ(23, bytes[22]);  // positive height: bottom row first
        EXPECT_EQ(24, bytes[28]);
        GlobalUnlock(block);

        // Writing left the position at the end of the stream, and loading reads from the current
        // position, so it has to go back to the start.
        ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
        com::ComPtr<IPicture> again;
        ASSERT_EQ(S_OK, OleLoadPicture(stream.get(), size, 0, IID_IPicture, again.put_void()));
        // The reloaded file is compared with the decoded picture, not the source image, since JPEG
        // decoding already differs from the source. Only the PNG case can also be held against the
        // image itself.
        const Image original = Pixels(picture.get());
        EXPECT_EQ(0, MaxDifference(original, Pixels(again.get())));
        if (!fromJpeg) {
            EXPECT_EQ(0, MaxDifference(image, original));
        }
    }
}

TEST(Picture, IndirectPictureDrawsTheBitmapUprightAndOwnsItWhenAsked) {
    // A bottom-up 24-bit section: the source of a title canvas or the audio icon.
    const Image image = Pattern(8, 6, 11);
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "picture owns the bitmap" : "caller keeps the bitmap");
        // Counted before the bitmap exists, so both ways of ownership must end at this number,
        // whoever deletes the bitmap.
        const std::size_t before = GdiLiveObjectCount();
        HBITMAP bitmap;
        {
            // The canvas lives only in this block; the bitmap copied from it must outlive it.
            Canvas source(8, 6, 24, true);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    const Rgb p = image.at(x, y);
                    SetPixel(source.dc(), x, y, RGB(p.r, p.g, p.b));
                }
            // Take the bitmap out of the canvas so the canvas does not delete it.
            bitmap = CreateCompatibleBitmap(source.dc(), 8, 6);
            const HDC dc = CreateCompatibleDC(HDC());
            const HGDIOBJ old = SelectObject(dc, bitmap);
            BitBlt(dc, 0, 0, 8, 6, source.dc(), 0, 0, SRCCOPY);
            // The bitmap has to leave the device context before that is deleted, since GDI does
            // not delete a bitmap that is still selected into one.
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        PICTDESC desc{};
        desc.cbSizeofstruct = sizeof desc;
        desc.picType = PICTYPE_BITMAP;
        desc.bmp.hbitmap = bitmap;
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, OleCreatePictureIndirect(&desc, IID_IPicture, own, picture.put_void()));
        OLE_HANDLE handle = 0;
        EXPECT_EQ(S_OK, picture->get_Handle(&handle));
        // The picture must hand back the very handle it was given, which shows that it wraps the
        // bitmap instead of copying it.
        EXPECT_EQ(bitmap.value, handle);
        SHORT type = 0;
        EXPECT_EQ(S_OK, picture->get_Type(&type));
        EXPECT_EQ(PICTYPE_BITMAP, type);
        EXPECT_EQ(0, MaxDifference(image, Pixels(picture.get())));
        picture.reset();
        BITMAP info{};
        // GetObject returns 0 for a handle that no longer exists. After the picture's release the
        // bitmap must be gone if the picture owned it and still readable if the caller kept it.
        EXPECT_EQ(own ? 0 : int(sizeof info), GetObject(bitmap, sizeof info, &info));
        if (!own) DeleteObject(bitmap);
        EXPECT_EQ(before, GdiLiveObjectCount());
    }
}

// Every call asks for ownership, yet a refused call must leave the bitmap with the caller. That is
// why one bitmap can serve several rows and is still there to be deleted at the end.
TEST(Picture, IndirectCreationChecksTheDescription) {
    const HBITMAP bitmap = CreateCompatibleBitmap(HDC(), 4, 4);
    struct Row {
        const char* name;
        UINT size, type;
        HBITMAP handle;
        const IID* iid;
        HRESULT expected;
    } rows[] = {
        {"wrong size", 16, UINT(PICTYPE_BITMAP), bitmap, &IID_IPicture, E_INVALIDARG},
        {"icon kind", 20, UINT(PICTYPE_ICON), bitmap, &IID_IPicture, E_INVALIDARG},
        {"no bitmap", 20, UINT(PICTYPE_BITMAP), HBITMAP(), &IID_IPicture, E_INVALIDARG},
        {"not a bitmap handle", 20, UINT(PICTYPE_BITMAP), HBITMAP(0x4242), &IID_IPicture,
         E_INVALIDARG},
        {"other interface", 20, UINT(PICTYPE_BITMAP), bitmap, &IID_IStream, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PICTDESC desc{};
        desc.cbSizeofstruct = row.size;
        desc.picType = row.type;
        desc.bmp.hbitmap = row.handle;
        // The pointer starts out non-null so that the check below proves a failing call clears it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(row.expected, OleCreatePictureIndirect(&desc, *row.iid, 1, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_NE(0, DeleteObject(bitmap));  // none of them took it
}

// Asking a decoded picture for its handle gives a bitmap of the picture's own size. The picture
// keeps ownership, so the test only inspects it and leaves the deletion to the picture.
TEST(Picture, HandleOfADecodedPictureIsReleasedWithIt) {
    const std::size_t before = GdiLiveObjectCount();
    {
        com::ComPtr<IPicture> picture = PictureOf(Pattern(9, 7));
        OLE_HANDLE handle = 0;
        ASSERT_EQ(S_OK, picture->get_Handle(&handle));
        BITMAP info{};
        ASSERT_EQ(int(sizeof info), GetObject(HGDIOBJ{handle}, sizeof info, &info));
        EXPECT_EQ(9, info.bmWidth);
        EXPECT_EQ(7, info.bmHeight);
    }
    // The inner block has ended, so the picture is released and whatever it created for the handle
    // must be gone too.
    EXPECT_EQ(before, GdiLiveObjectCount());
}

TEST(Picture, BottomUpSectionSourceDrawsUpright) {
    const Image image = Pattern(7, 5, 13);
    // At 24 bits a row of 7 pixels takes 21 bytes and is padded to 24, while at 32 bits it needs
    // no padding, so the two depths exercise different strides.
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        Canvas source(7, 5, bits, true);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const Rgb p = image.at(x, y);
                SetPixel(source.dc(), x, y, RGB(p.r, p.g, p.b));
            }
        PICTDESC desc{};
        desc.cbSizeofstruct = sizeof desc;
        desc.picType = PICTYPE_BITMAP;
        desc.bmp.hbitmap = source.bitmap();
        com::ComPtr<IPicture> picture;
        // The ownership flag is 0 because the canvas keeps its bitmap. The picture is declared
        // after the canvas and so is destroyed first, never outliving the bitmap it refers to.
        ASSERT_EQ(S_OK, OleCreatePictureIndirect(&desc, IID_IPicture, 0, picture.put_void()));
        EXPECT_EQ(0, MaxDifference(image, Pixels(picture.get())));
        Canvas doubled(14, 10, 24, true);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), doubled, 0, 0, 14, 10));
        const Image got = doubled.Read();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 14; ++x)
                ASSERT_EQ(image.at(x / 2, y / 2), got.at(x, y)) << x << "," << y;
    }
}

// The numbers sit near the limits of 32 bits, where sums, products or a change of sign could
// overflow: the most negative value has no positive counterpart. 212 is the HIMETRIC size of 8
// pixels, and a source extent of 1 is about 0.04 of a pixel. The loop asks only for success, not
// for particular pixels.
TEST(Picture, ExtremeRectanglesDrawWithoutFault) {
    const Image image = Pattern(8, 8, 17);
    com::ComPtr<IPicture> picture = PictureOf(image);
    Canvas canvas(16, 16, 24, true);
    struct Row {
        const char* name;
        LONG x, y, cx, cy, xSrc, ySrc, cxSrc, cySrc;
    } rows[] = {
        {"far left, huge", -2000000000, 0, 2100000000, 16, 0, 212, 212, -212},
        {"huge both ways", INT32_MIN / 2, INT32_MIN / 2, INT32_MAX, INT32_MAX, 0, 212, 212, -212},
        {"source far outside the picture", 0, 0, 16, 16, 2000000000, -2000000000, 1000000, 1000000},
        {"tiny source extent", 0, 0, 16, 16, 0, 212, 1, -1},
        {"most negative extents", 0, 0, INT32_MIN, INT32_MIN, 0, 212, INT32_MIN, INT32_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(S_OK, picture->Render(canvas.dc(), row.x, row.y, row.cx, row.cy, row.xSrc,
                                        row.ySrc, row.cxSrc, row.cySrc, nullptr));
    }
    // The first row shows the picture's left part, enlarged beyond the canvas: a pixel of it.
    EXPECT_EQ(S_OK, picture->Render(canvas.dc(), 0, 0, 1600, 1600, 0, 212, 212, -212, nullptr));
    // At 1600 canvas pixels for 8 source pixels, each source pixel covers a square of 200, so the
    // whole canvas lies within the top left one.
    EXPECT_EQ(image.at(0, 0), canvas.Read().at(15, 15));
}
