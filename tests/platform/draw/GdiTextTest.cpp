// Fonts as drawing objects and text on device contexts, the way a title draws its canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/draw/GdiText.h"
#include "platform/ui/Window.h"
#include "tests/support/TestOutput.h"

using namespace platform;

namespace {

// Checks fonts as GDI objects and the text drawn and measured with them on device contexts. The
// font tests watch handles and records; the text tests set up a main window, make a memory canvas
// from it, select a font, and then measure or draw and read the pixels back. A synthetic font with
// fixed cells makes exact numbers possible, while the test with a real face takes its positions
// from the metrics it is given. The window must exist before its canvas, and a font is selected
// out again before its context goes away.
LOGFONTA Record(const char* face, std::int32_t height, std::int32_t weight = FW_NORMAL) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // Only the letters are copied. The terminating zero comes from the cleared record, so the name
    // may have at most 31 characters in the 32-byte field.
    std::memcpy(lf.lfFaceName, face, std::strlen(face));
    return lf;
}

// A 320 x 240 canvas compatible with a window, as titles make it.
struct Canvas {
    // The window's context serves only as a pattern and is released once both compatible objects
    // exist. The bitmap that the new context came with is kept so that the destructor can put it
    // back.
    explicit Canvas(HWND owner, int w = 320, int h = 240) : width(w), height(h) {
        HDC windowDc = GetDC(owner);
        dc = CreateCompatibleDC(windowDc);
        bitmap = CreateCompatibleBitmap(windowDc, w, h);
        ReleaseDC(owner, windowDc);
        previous = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        // The order matters: the canvas bitmap is selected out first, so that no context holds it
        // when it is deleted.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void Fill(COLORREF c) {
        HBRUSH brush = CreateSolidBrush(c);
        RECT r{0, 0, width, height};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    void Save(const std::string& suffix = "") {
        // Rows are packed top first without padding, three bytes a pixel in blue, green, red
        // order. On a canvas 320 wide, pixel (2, 1) starts at byte (320 + 2) * 3 = 966.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
            }
        PixelBuffer b{bytes.data(), width, height, width * 3, 3, false};
        zmtest::SaveTestPicture(b, suffix);
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

// Makes a window the main window for one scope. The registration is cleared before the window is
// destroyed, so it never names a dead one.
struct MainWindow {
    MainWindow() : window(CreateWindow()) { SetMainWindow(window); }
    ~MainWindow() {
        SetMainWindow(0);
        DestroyWindow(window);
    }
    HWND window;
};

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0, kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255);

}  // namespace

TEST(FontObject, GetObjectGivesBackTheRecordAndDeleteFreesIt) {
    // Comparing against a count taken first keeps objects that were already alive out of the
    // result.
    const std::size_t before = GdiLiveObjectCount();
    LOGFONTA lf = Record("Times New Roman", -48);
    lf.lfItalic = 1;
    lf.lfUnderline = 1;
    HFONT font = CreateFontIndirectA(&lf);
    ASSERT_TRUE(font);
    EXPECT_EQ(before + 1, GdiLiveObjectCount());
    LOGFONTA back{};
    // Five 4-byte numbers, eight single bytes and a 32-byte name make 20 + 8 + 32 = 60.
    EXPECT_EQ(60, GetObject(font, sizeof back, &back));
    EXPECT_EQ(0, std::memcmp(&lf, &back, sizeof lf));
    EXPECT_EQ(60, GetObject(font, 0, nullptr)) << "a null buffer asks for the size";
    // A buffer shorter than the record receives just its beginning, here height and width, and the
    // result is the number of bytes copied.
    char head[8] = {};
    EXPECT_EQ(8, GetObject(font, sizeof head, head));
    EXPECT_EQ(0, std::memcmp(&lf, head, sizeof head));
    EXPECT_EQ(1, DeleteObject(font));
    EXPECT_EQ(before, GdiLiveObjectCount());
    EXPECT_EQ(0, GetObject(font, sizeof back, &back));
}

TEST(FontObject, RecordsWithoutAUsableFontGiveNoHandle) {
    EXPECT_FALSE(CreateFontIndirectA(nullptr));
    // The face is an ordinary one, so it is the height of a million that has to cause the refusal.
    LOGFONTA huge = Record("Arial", -1000000);
    EXPECT_FALSE(CreateFontIndirectA(&huge));
}

TEST(TextOnContexts, MeasuringAndMetricsUseTheSelectedFont) {
    // While this object lives, text is measured in cells 10 wide and 20 high, whatever face and
    // height the record asks for.
    ScopedSyntheticFont test("", SyntheticFontSpec{});
    MainWindow main;
    Canvas canvas(main.window);
    LOGFONTA lf = Record("Times New Roman", -48);
    HFONT font = CreateFontIndirectA(&lf);
    const HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    ASSERT_TRUE(oldFont);
    SIZE size{};
    // The string holds 40 letters but the count is 31, so 310 shows that the count decides and not
    // the terminator.
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, std::string(40, 'x'), 31, &size));
    EXPECT_EQ(310, size.cx);
    EXPECT_EQ(20, size.cy);
    // The string is three characters in five UTF-8 bytes. Two characters cover three bytes and
    // give 20; a count of bytes would stop after the first character and give 10.
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, "\xC3\xA9t\xC3\xA9", 2, &size));
    EXPECT_EQ(20, size.cx) << "counts are characters, not bytes";
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc, "abc", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc, "abc", 1, nullptr));
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    EXPECT_EQ(20, m.tmHeight);
    EXPECT_FALSE(GetTextMetricsA(HDC(12345), &m));
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
}

TEST(TextOnContexts, DefaultFontOfANewContextMeasuresToo) {
    MainWindow main;
    Canvas canvas(main.window);
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    EXPECT_EQ(16, m.tmHeight);
    LOGFONTA record{};
    EXPECT_EQ(60, GetObject(GetCurrentObject(canvas.dc, OBJ_FONT), sizeof record, &record));
    EXPECT_EQ(16, record.lfHeight);
    SyntheticFontSpec tall;
    // The height is ascent plus descent, so 34 is 30 + 4. The canvas was made before this font,
    // and nothing is selected again in between.
    tall.ascent = 30;
    ScopedSyntheticFont test("", tall);
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    EXPECT_EQ(34, m.tmHeight) << "a synthetic font installed later reaches the default font";
}

TEST(TextOnContexts, OpaqueOutputPaintsExactlyTheExtentInTheContextColours) {
    ScopedSyntheticFont test("", SyntheticFontSpec{});
    MainWindow main;
    Canvas canvas(main.window);
    canvas.Fill(kBlack);
    LOGFONTA lf = Record("Arial", -20);
    HFONT font = CreateFontIndirectA(&lf);
    const HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, kRed);
    SetBkColor(canvas.dc, kBlue);
    ASSERT_TRUE(TextOutA(canvas.dc, 135, 90, "Hello"));  // 50 pixels wide, centred
    canvas.Save();
    // The scan reaches 15 pixels past the text box at the sides and 10 above and below, so paint
    // outside the box is caught too.
    for (int y = 80; y < 120; ++y)
        for (int x = 120; x < 200; ++x) {
            const bool inBox = x >= 135 && x < 185 && y >= 90 && y < 110;
            // Column within a 10-pixel cell. At x 147 it is 2, which is glyph; at x 144 it is 9,
            // which is background. Left of the box it is negative, but inBox rules those pixels
            // out first.
            const int cellX = (x - 135) % 10;
            const bool inGlyph = inBox && cellX >= 1 && cellX <= 8 && y < 106;
            ASSERT_EQ(inGlyph ? kRed
                      : inBox ? kBlue
                              : kBlack,
                      GetPixel(canvas.dc, x, y))
                << x << "," << y;
        }

    SetBkMode(canvas.dc, TRANSPARENT);
    // The space fills x 0 to 9 and the letter x 10 to 19, so the two probes at x 5 and 15 hit one
    // cell each.
    ASSERT_TRUE(TextOutA(canvas.dc, 0, 0, " A"));
    EXPECT_EQ(kBlack, GetPixel(canvas.dc, 5, 5)) << "transparent: the space paints nothing";
    EXPECT_EQ(kRed, GetPixel(canvas.dc, 15, 5));

    // A font deleted while selected stays usable by the context that holds it.
    DeleteObject(font);
    SetBkMode(canvas.dc, OPAQUE);
    EXPECT_TRUE(TextOutA(canvas.dc, 0, 200, "A"));
    // Column 0 of a cell carries no glyph, so blue here proves that the background was painted
    // with the deleted font.
    EXPECT_EQ(kBlue, GetPixel(canvas.dc, 0, 200));
    SelectObject(canvas.dc, oldFont);
}

TEST(TextOnContexts, TitleLinesInARealFaceLandWhereMeasured) {
    MainWindow main;
    Canvas canvas(main.window);
    canvas.Fill(kBlack);
    LOGFONTA lf = Record("Times New Roman", -48);
    HFONT font = CreateFontIndirectA(&lf);
    const HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, kWhite);
    SetBkColor(canvas.dc, RGB(0, 0, 128));
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc, &m));
    const char* lines[] = {"Holiday", "in the", "Mountains"};
    // Centres the block of three lines on y 120. With a height of 54, top is 120 - 81 = 39 and the
    // lines start at 39, 93 and 147.
    const int top = 120 - (m.tmHeight * 3) / 2;
    for (int i = 0; i < 3; ++i) {
        SIZE s{};
        ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, lines[i], int(std::strlen(lines[i])), &s));
        const int x = 160 - s.cx / 2, y = top + i * m.tmHeight;
        ASSERT_TRUE(TextOutA(canvas.dc, x, y, lines[i]));
        // The cell box's corners are background, the pixels just outside it untouched.
        EXPECT_EQ(RGB(0, 0, 128), GetPixel(canvas.dc, x, y + m.tmHeight - 1));
        EXPECT_EQ(kBlack, GetPixel(canvas.dc, x - 1, y + m.tmHeight / 2));
        EXPECT_EQ(kBlack, GetPixel(canvas.dc, x + s.cx, y + m.tmHeight / 2));
        // Only pixels of exactly the text colour count, and the threshold is low because the
        // letter shapes depend on the face.
        int white = 0;
        for (int px = x; px < x + s.cx; ++px)
            for (int py = y; py < y + m.tmHeight; ++py)
                white += GetPixel(canvas.dc, px, py) == kWhite;
        EXPECT_GT(white, 100) << lines[i];
    }
    canvas.Save();
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
}

TEST(WindowContexts, OnlyLiveWindowsAndTheScreenHaveContexts) {
    const HWND w = CreateWindow();
    HDC dc = GetDC(w);
    ASSERT_TRUE(dc);
    EXPECT_EQ(32, GetDeviceCaps(dc, BITSPIXEL));
    EXPECT_TRUE(TextOutA(dc, 0, 0, "no pixels here")) << "a window context draws nowhere";
    EXPECT_EQ(1, ReleaseDC(w, dc));
    // Zero names the screen, which is why it succeeds where the unknown handle below fails.
    HDC screen = GetDC(0);
    EXPECT_TRUE(screen);
    ReleaseDC(0, screen);
    DestroyWindow(w);
    EXPECT_FALSE(GetDC(w));
    EXPECT_FALSE(GetDC(0x12345678));
}
