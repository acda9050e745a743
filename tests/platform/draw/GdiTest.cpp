// Drawing surfaces: handles, contexts, DIB section layout, fill, text state, device caps and
// MulDiv.
#include <gtest/gtest.h>

#include <climits>

#include "platform/draw/Gdi.h"
#include "tests/support/PictureFixtures.h"

using namespace platform;

// Exercises the drawing calls through their handles: contexts, bitmaps, brushes, fills, copies and
// pixel reads, besides the arithmetic of MulDiv and of row sizes. Most tests draw into a bitmap
// selected in a memory context and read the result back with GetPixel or as an image. Order
// matters throughout: a bitmap has to be selected out of its context before it can be deleted, and
// a handle is refused once its object is gone.
TEST(MulDiv, ExactProductRoundedToNearest) {
    // Halves move away from zero on both sides, so 5 / -2 gives -3. A product may exceed 32 bits
    // as long as the quotient fits: 100000 * 100000 / 100000 works, while INT_MAX * 2 / 1 does not
    // fit and yields -1. A zero divisor gives -1 too, and so does the honest result of -7 / 5, so
    // a caller cannot tell failure from the value alone.
    struct Row {
        const char* name;
        int a, b, c, expected;
    } rows[] = {
        {"exact", 640, 2540, 96, 16933},        // 16933.33
        {"round up", 1, 3, 2, 2},               // 1.5 rounds away from zero
        {"round down", 10, 1, 4, 3},            // 2.5 -> 3, 10/4
        {"below half", 7, 1, 5, 1},             // 1.4
        {"negative half", -5, 1, 2, -3},        // -2.5 away from zero
        {"negative below half", -7, 1, 5, -1},  // -1.4
        {"negative divisor", 5, 1, -2, -3},
        {"both negative", -5, -1, 2, 3},
        {"product beyond 32 bits", 100000, 100000, 100000, 100000},
        {"himetric back", 16933, 96, 2540, 640},
        {"zero divisor", 5, 5, 0, -1},
        {"overflow", INT_MAX, 2, 1, -1},
        {"most negative fits", INT_MIN, 1, 1, INT_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, MulDiv(row.a, row.b, row.c));
    }
}

TEST(DibSection, RowsArePaddedToFourBytes) {
    struct Row {
        int width, bits;
        std::int64_t bytes;
    } rows[] = {{1, 24, 4}, {2, 24, 8}, {3, 24, 12}, {5, 24, 16}, {80, 24, 240}, {1, 1, 4},
                {33, 1, 8}, {3, 4, 4},  {9, 4, 8},   {5, 8, 8},   {3, 16, 8},    {7, 32, 28}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " px at " << row.bits);
        // The bits of a row are rounded up to a multiple of 32: 5 pixels at 24 bits are 120 bits,
        // stored as 128, or 16 bytes; 33 pixels at 1 bit need 64 bits, or 8 bytes.
        EXPECT_EQ(row.bytes, DibRowBytes(row.width, row.bits));
    }
    // Sizes that make no sense give 0 bytes instead of a negative count.
    EXPECT_EQ(0, DibRowBytes(-1, 24));
    EXPECT_EQ(0, DibRowBytes(1, 0));
}

TEST(DibSection, BottomUpSectionKeepsTheTopRowLastInMemory) {
    pictest::Canvas canvas(5, 3, 24, true);
    ASSERT_TRUE(canvas.ok());
    BITMAP info{};
    // The return value is the number of bytes filled in, so it must equal the size of the
    // structure.
    ASSERT_EQ(int(sizeof info), GetObject(canvas.bitmap(), sizeof info, &info));
    EXPECT_EQ(5, info.bmWidth);
    EXPECT_EQ(3, info.bmHeight);
    // Five pixels take 15 bytes, padded to 16.
    EXPECT_EQ(16, info.bmWidthBytes);
    EXPECT_EQ(24, info.bmBitsPixel);
    EXPECT_EQ(canvas.bits(), info.bmBits);

    // The top row (y 0) is the last row in memory.
    const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT top{0, 0, 5, 1};
    EXPECT_NE(0, FillRect(canvas.dc(), &top, red));
    DeleteObject(red);
    // Two rows of 16 bytes lie before the top row. Its first pixel reads 0, 0, 255 because the
    // bytes are stored as blue, green, red.
    const std::uint8_t* last = canvas.bits() + 2 * 16;
    EXPECT_EQ(0, last[0]);
    EXPECT_EQ(0, last[1]);
    EXPECT_EQ(255, last[2]);
    EXPECT_EQ(0, canvas.bits()[2]);  // the bottom row is untouched
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(canvas.dc(), 4, 0));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(canvas.dc(), 4, 1));
}

TEST(DibSection, RefusesWhatItCannotHold) {
    struct Row {
        const char* name;
        int width, height, bits;
        DWORD compression;
    } rows[] = {{"zero width", 0, 4, 24, BI_RGB},
                {"zero height", 4, 0, 24, BI_RGB},
                {"8 bits", 4, 4, 8, BI_RGB},
                {"run-length", 4, 4, 8, BI_RLE8},
                {"above the pixel limit", 100000, 100000, 24, BI_RGB}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BITMAPINFO info{};
        info.bmiHeader = {40, row.width, row.height, 1, WORD(row.bits), row.compression, 0,
                          0,  0,         0,          0};
        // The pointer starts with a value that is not null, so the check below proves that a
        // refused call clears it and does not just leave it alone.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_FALSE(CreateDIBSection(HDC(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        EXPECT_EQ(nullptr, bits);
    }
}

TEST(DeviceContext, FillIsClippedToTheBitmap) {
    pictest::Canvas canvas(4, 4);
    const HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    // Starts left of the bitmap and ends beyond its right and lower edges, so only rows 2 and 3
    // may change.
    const RECT over{-10, 2, 100, 100};
    EXPECT_NE(0, FillRect(canvas.dc(), &over, blue));
    const RECT outside{10, 10, 20, 20};
    // A rectangle wholly outside paints nothing but still counts as success.
    EXPECT_NE(0, FillRect(canvas.dc(), &outside, blue));
    DeleteObject(blue);
    const pictest::Image image = canvas.Read();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ((y >= 2 ? pictest::Rgb{0, 0, 255} : pictest::Rgb{}), image.at(x, y))
                << x << "," << y;
}

TEST(DeviceContext, StockBlackBrushFillsAndSurvivesDelete) {
    pictest::Canvas canvas(2, 2);
    // The canvas gets another colour first, so that reading black afterwards proves the brush
    // painted.
    canvas.Fill({200, 100, 50});
    const HBRUSH black(GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(black);
    const RECT all{0, 0, 2, 2};
    FillRect(canvas.dc(), &all, black);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(canvas.dc(), 1, 1));
    // Deleting a stock object reports success and has no effect: the same handle is handed out
    // again and still fills.
    EXPECT_NE(0, DeleteObject(black));
    EXPECT_EQ(black, HBRUSH(GetStockObject(BLACK_BRUSH)));
    EXPECT_NE(0, FillRect(canvas.dc(), &all, black));
}

TEST(DeviceContext, TextColoursAndModeAreStoredPerContext) {
    const HDC a = CreateCompatibleDC(HDC()), b = CreateCompatibleDC(HDC());
    // Each setter returns the value it replaces, so these calls also check the starting state:
    // black text, white background, opaque mode.
    EXPECT_EQ(RGB(0, 0, 0), SetTextColor(a, RGB(255, 255, 255)));
    EXPECT_EQ(RGB(255, 255, 255), SetBkColor(a, RGB(1, 2, 3)));
    EXPECT_EQ(RGB(255, 255, 255), GetTextColor(a));
    EXPECT_EQ(RGB(1, 2, 3), GetBkColor(a));
    EXPECT_EQ(RGB(0, 0, 0), GetTextColor(b));
    EXPECT_EQ(OPAQUE, GetBkMode(a));
    EXPECT_EQ(OPAQUE, SetBkMode(a, TRANSPARENT));
    EXPECT_EQ(TRANSPARENT, GetBkMode(a));
    DeleteDC(a);
    DeleteDC(b);
    // The handle is dead after DeleteDC, and asking it for a colour gives the error value, not the
    // last colour set.
    EXPECT_EQ(CLR_INVALID, GetTextColor(a));
}

TEST(DeviceContext, ScreenCapsAreNinetySixDotsPerInch) {
    const HDC screen = GetDC(0);
    const HDC memory = CreateCompatibleDC(screen);
    for (HDC dc : {screen, memory}) {
        EXPECT_EQ(96, GetDeviceCaps(dc, LOGPIXELSX));
        EXPECT_EQ(96, GetDeviceCaps(dc, LOGPIXELSY));
        EXPECT_EQ(32, GetDeviceCaps(dc, BITSPIXEL));
    }
    DeleteDC(memory);
    EXPECT_EQ(1, ReleaseDC(0, screen));
    // A released screen context no longer answers: the value is 0, not 96.
    EXPECT_EQ(0, GetDeviceCaps(screen, LOGPIXELSX));
}

TEST(DeviceContext, ABitmapIsSelectedIntoOneContextAtATime) {
    const HDC a = CreateCompatibleDC(HDC()), b = CreateCompatibleDC(HDC());
    const HBITMAP bitmap = CreateCompatibleBitmap(a, 8, 8);
    ASSERT_TRUE(bitmap);
    const HGDIOBJ previous = SelectObject(a, bitmap);
    EXPECT_TRUE(previous);
    // While the bitmap is in the first context, the second one refuses it, and it cannot be
    // deleted either.
    EXPECT_FALSE(SelectObject(b, bitmap));
    EXPECT_EQ(0, DeleteObject(bitmap));  // still selected
    // Selecting the earlier bitmap back returns the one it displaces and frees it for the other
    // context.
    EXPECT_EQ(HGDIOBJ(bitmap), SelectObject(a, previous));
    EXPECT_TRUE(SelectObject(b, bitmap));
    // This default bitmap came from the first context and is selected there again, yet the second
    // one accepts it too, so the rule of one context at a time does not bind it. The deletion that
    // follows succeeds only because this call let go of the bitmap.
    SelectObject(b, previous);
    EXPECT_NE(0, DeleteObject(bitmap));
    EXPECT_EQ(0, DeleteObject(bitmap));  // a deleted handle is refused
    EXPECT_FALSE(SelectObject(a, bitmap));
    DeleteDC(a);
    DeleteDC(b);
}

TEST(DeviceContext, CompatibleBitmapIsScreenFormatAndBlack) {
    const HDC dc = CreateCompatibleDC(HDC());
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 320, 240);
    BITMAP info{};
    ASSERT_EQ(int(sizeof info), GetObject(bitmap, sizeof info, &info));
    EXPECT_EQ(320, info.bmWidth);
    EXPECT_EQ(240, info.bmHeight);
    EXPECT_EQ(32, info.bmBitsPixel);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 319, 239));
    // Column 319 is the last one; 320 is outside and gives the error value.
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, 320, 0));
    EXPECT_EQ(RGB(9, 8, 7), SetPixel(dc, 3, 4, RGB(9, 8, 7)));
    EXPECT_EQ(RGB(9, 8, 7), GetPixel(dc, 3, 4));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_FALSE(CreateCompatibleBitmap(HDC(), 0, 10));
}

TEST(DeviceContext, BitBltCopiesClippedRectangles) {
    pictest::Canvas from(4, 4, 24, true), to(4, 4, 32);
    const HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    const RECT square{0, 0, 2, 2};
    FillRect(from.dc(), &square, green);
    DeleteObject(green);
    // The source starts at -1, so one row and one column are cut off and the target moves from (1,
    // 1) to (2, 2). The 10 by 10 size is then cut to the 2 by 2 pixels that remain in the target.
    // The copy also converts from 24 to 32 bits and from bottom-up rows.
    EXPECT_NE(0, BitBlt(to.dc(), 1, 1, 10, 10, from.dc(), -1, -1, SRCCOPY));
    const pictest::Image image = to.Read();
    // Source (0,0)-(2,2) lands at (2,2)-(4,4) (the -1 origin is clipped, moving both).
    EXPECT_EQ((pictest::Rgb{0, 255, 0}), image.at(2, 2));
    EXPECT_EQ((pictest::Rgb{0, 255, 0}), image.at(3, 3));
    // This pixel matches source position (-1, -1), which does not exist, so it keeps its old
    // value.
    EXPECT_EQ(pictest::Rgb{}, image.at(1, 1));
}

TEST(DeviceContext, EveryObjectMadeIsReleased) {
    // Counts are compared with this starting value and not with zero, since other objects may be
    // alive already.
    const std::size_t before = GdiLiveObjectCount();
    {
        pictest::Canvas canvas(16, 16);
        const HBRUSH brush = CreateSolidBrush(RGB(1, 1, 1));
        EXPECT_EQ(before + 3, GdiLiveObjectCount());  // context, section, brush
        DeleteObject(brush);
    }
    EXPECT_EQ(before, GdiLiveObjectCount());
}

TEST(DeviceContext, PackedDibBecomesAScreenBitmap) {
    // 2 x 2, 24 bits, bottom-up: bottom row blue, white; top row red, green.
    pictest::Bytes dib;
    pictest::Put32(dib, 40);
    pictest::Put32(dib, 2);
    pictest::Put32(dib, 2);
    pictest::Put16(dib, 1);
    pictest::Put16(dib, 24);
    // Six more zero fields complete the 40-byte header: 12 bytes of sizes, 4 for planes and depth,
    // and 24 here.
    for (int i = 0; i < 6; ++i) pictest::Put32(dib, 0);
    // A row is two pixels of three bytes plus two bytes of padding, 8 in all, with each pixel as
    // blue, green, red.
    const unsigned char rows[16] = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    pictest::PutBytes(dib, rows, sizeof rows);
    const HBITMAP bitmap = CreateBitmapFromPackedDib(dib.data(), dib.size());
    ASSERT_TRUE(bitmap);
    const HDC dc = CreateCompatibleDC(HDC());
    const HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 1, 0));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 0, 1));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 1, 1));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // Header and rows make 56 bytes. With five fewer the last row is incomplete, and the whole
    // bitmap is refused rather than made from the part that is there.
    EXPECT_FALSE(CreateBitmapFromPackedDib(dib.data(), dib.size() - 5));
}
