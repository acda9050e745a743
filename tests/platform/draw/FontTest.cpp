// Fonts from logical font records: face matching, the height rules, metrics, measuring by
// characters, and text drawn into pixel buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/draw/Font.h"
#include "tests/support/TestOutput.h"

using namespace platform;

namespace {

// Checks how a logical font record becomes a usable font and what that font measures and paints. A
// record is filled in by a small helper and turned into a font, which is then asked for its
// family, metrics and extents, or draws into an in-memory canvas whose pixels are read back and
// compared. Two kinds of face are used: real ones, where the expectations name the Liberation
// families and so need them installed, and a synthetic one with round metrics that makes exact
// pixel positions predictable. The synthetic face is installed by a scoped object, so a font meant
// to use it has to be created while that object lives. The last test runs in a forked child
// because what it checks happens at process exit.
LOGFONTA Record(const char* face, std::int32_t height, std::int32_t weight = FW_NORMAL,
                bool italic = false) {
    // Value-initialisation zeroes the whole record, so fields a test doesn't set are 0 and a short
    // face name ends in zero bytes without a terminator being copied.
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    // The copy is capped at the size of the array, so a name that fills it leaves no terminator;
    // readers of the field have to stop at its end.
    std::memcpy(lf.lfFaceName, face, std::min(std::strlen(face), sizeof lf.lfFaceName));
    return lf;
}

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// Lets a failed pixel comparison print its colours. The casts to int matter: a std::uint8_t would
// be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
// A COLORREF keeps red in its low byte, then green, then blue, so 0x0000FF gives {255, 0, 0} and
// 0xFF0000 gives {0, 0, 255}.
Rgb Of(COLORREF c) {
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16)};
}

// A canvas of 24-bit pixels with padded rows, filled with one colour.
struct Canvas {
    Canvas(int w, int h, COLORREF fill, bool bottomUp = false) {
        buffer.width = w, buffer.height = h, buffer.bytesPerPixel = 3, buffer.bottomUp = bottomUp;
        // Rounds each row up to a multiple of four bytes: 30 pixels take 90 bytes and get a stride
        // of 92, while 60 pixels take 180 and need no padding.
        buffer.stride = (w * 3 + 3) / 4 * 4;
        bytes.resize(static_cast<std::size_t>(buffer.stride) * h);
        // The buffer only borrows the vector's storage, so this has to follow the resize, and the
        // vector must not grow afterwards. A copied Canvas would still point at the pixels of the
        // one it was copied from.
        buffer.bits = bytes.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, Of(fill));
    }
    // Callers count y from the top whatever the storage order. With bottom-up rows and a height of
    // 40, y = 0 is stored row 39. Coordinates aren't checked, so they must lie inside the canvas.
    std::uint8_t* At(int x, int y) {
        const int row = buffer.bottomUp ? buffer.height - 1 - y : y;
        return bytes.data() + row * buffer.stride + x * 3;
    }
    Rgb Pixel(int x, int y) {
        const std::uint8_t* p = At(x, y);
        // Pixels are stored blue, green, red, so the order is reversed here and again in Set.
        return {p[2], p[1], p[0]};
    }
    void Set(int x, int y, Rgb c) {
        std::uint8_t* p = At(x, y);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
    std::vector<std::uint8_t> bytes;
    PixelBuffer buffer;
};

constexpr COLORREF kRed = 0x0000FF, kBlue = 0xFF0000, kGrey = 0x808080, kWhite = 0xFFFFFF,
                   kBlack = 0;

}  // namespace

TEST(FontMatching, CommonFacesResolveToMetricCompatibleFamilies) {
    struct Row {
        const char* name;
        const char* face;
        // Decides the family only when the face name is empty or unknown; the rows with a known
        // name leave it 0.
        std::uint8_t pitchAndFamily;
        const char* family;
    } rows[] = {
        {"times", "Times New Roman", 0, "Liberation Serif"},
        {"times in lower case", "times new roman", 0, "Liberation Serif"},
        {"ms sans serif", "MS Sans Serif", 0, "Liberation Sans"},
        {"arial", "Arial", 0, "Liberation Sans"},
        {"courier", "Courier New", 0, "Liberation Mono"},
        {"unknown face", "No Such Face Anywhere", 0, "Liberation Sans"},
        {"unknown face, roman family", "No Such Face Anywhere", FF_ROMAN, "Liberation Serif"},
        {"empty name", "", 0, "Liberation Sans"},
        {"empty name, roman family", "", FF_ROMAN | VARIABLE_PITCH, "Liberation Serif"},
        {"empty name, fixed pitch", "", FIXED_PITCH, "Liberation Mono"},
        {"installed family by its own name", "Liberation Serif", 0, "Liberation Serif"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LOGFONTA lf = Record(row.face, -20);
        lf.lfPitchAndFamily = row.pitchAndFamily;
        auto font = Font::Create(lf);
        ASSERT_TRUE(font);
        EXPECT_EQ(row.family, font->FamilyName());
        EXPECT_TRUE(std::filesystem::exists(font->FacePath()));
    }
}

// With all 32 bytes set to 'x', a reader relying on a terminator would run on into whatever
// follows the field. The name matches no face, so creation still succeeds with the sans-serif
// fallback.
TEST(FontMatching, FaceNameFillingAllThirtyTwoBytesIsReadWithoutTerminator) {
    LOGFONTA lf = Record("", -20);
    std::memset(lf.lfFaceName, 'x', sizeof lf.lfFaceName);
    EXPECT_EQ(std::string(32, 'x'), FaceNameOf(lf));
    auto font = Font::Create(lf);
    ASSERT_TRUE(font);
    EXPECT_EQ("Liberation Sans", font->FamilyName());
}

TEST(FontMatching, WeightAndItalicPickTheMatchingFaceFile) {
    struct Row {
        const char* name;
        std::int32_t weight;
        bool italic;
        // Searched for as a part of the path, since the directory depends on the host. The dot
        // ending the bold row's text keeps "LiberationSerif-BoldItalic" from matching it.
        const char* file;
    } rows[] = {
        {"regular", FW_NORMAL, false, "LiberationSerif-Regular"},
        {"weight 0 is normal", FW_DONTCARE, false, "LiberationSerif-Regular"},
        {"bold", FW_BOLD, false, "LiberationSerif-Bold."},
        {"italic", FW_NORMAL, true, "LiberationSerif-Italic"},
        {"bold italic", FW_BOLD, true, "LiberationSerif-BoldItalic"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto font = Font::Create(Record("Times New Roman", -48, row.weight, row.italic));
        ASSERT_TRUE(font);
        EXPECT_NE(std::string::npos, font->FacePath().find(row.file)) << font->FacePath();
        // The family has its own bold and italic files, so neither style may be imitated on top of
        // a face that already has it.
        EXPECT_FALSE(font->SyntheticBold());
        EXPECT_FALSE(font->SyntheticItalic());
        EXPECT_EQ(row.italic ? 1 : 0, font->Metrics().tmItalic);
    }
    auto regular = Font::Create(Record("Arial", -30));
    auto bold = Font::Create(Record("Arial", -30, FW_BOLD));
    EXPECT_GT(bold->Extent("Wide words").cx, regular->Extent("Wide words").cx);
    EXPECT_EQ(FW_BOLD, bold->Metrics().tmWeight);
}

TEST(FontMetrics, HeightSignChoosesCharacterOrCellHeight) {
    // Negative: the character height; the cell adds the internal leading.
    auto em48 = Font::Create(Record("Times New Roman", -48));
    ASSERT_TRUE(em48);
    TEXTMETRICA m = em48->Metrics();
    // The internal leading is what the cell adds to the character height: ascent 43 plus descent
    // 10 make a cell of 53, which leaves 5 above the requested 48. The 43 is 1825 * 48 / 2048 =
    // 42.8, rounded.
    EXPECT_EQ(48, m.tmHeight - m.tmInternalLeading);
    EXPECT_EQ(m.tmAscent + m.tmDescent, m.tmHeight);
    // Liberation Serif shares its ascent (1825) and descent (443) per 2048 units.
    EXPECT_EQ(43, m.tmAscent);
    // 443 * 48 / 2048 is 10.4, which rounds to 10.
    EXPECT_EQ(10, m.tmDescent);

    // Positive: the cell height itself.
    for (int cell : {12, 20, 37, 100}) {
        SCOPED_TRACE(cell);
        auto f = Font::Create(Record("Arial", cell));
        ASSERT_TRUE(f);
        EXPECT_EQ(cell, f->Metrics().tmHeight);
        EXPECT_EQ(cell, f->Extent("x").cy);
        EXPECT_GT(f->Metrics().tmInternalLeading, 0);
    }
    // Zero: a default, readable size.
    auto def = Font::Create(Record("Arial", 0));
    ASSERT_TRUE(def);
    EXPECT_GE(def->Metrics().tmHeight, 10);
    EXPECT_LE(def->Metrics().tmHeight, 20);
    // A cell of 20 pixels holds a smaller character than a character of 20 pixels.
    EXPECT_LT(Font::Create(Record("Arial", 20))->Extent("Text").cx,
              Font::Create(Record("Arial", -20))->Extent("Text").cx);
}

TEST(FontMetrics, AbsurdSizesAreRefused) {
    // INT_MIN is the awkward case, as its magnitude doesn't fit in 32 bits and plain negation
    // would overflow. The list holds both signs because they take different meanings as heights.
    for (std::int32_t h : {INT_MIN, INT_MAX, -100000, 5000}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(Font::Create(Record("Arial", h)));
    }
    LOGFONTA wide = Record("Arial", -20);
    // The height is valid here, so the refusal can only come from the width.
    wide.lfWidth = INT_MIN;
    EXPECT_FALSE(Font::Create(wide));
}

TEST(FontMetrics, WidthScalesTheAverageCharacterWidth) {
    LOGFONTA lf = Record("Arial", -40);
    auto natural = Font::Create(lf);
    // Asks for twice the natural average width at an unchanged height, so the text should come out
    // about twice as wide while the cell height stays the same. The tolerances below leave room
    // for rounding to whole pixels.
    lf.lfWidth = natural->Metrics().tmAveCharWidth * 2;
    auto wide = Font::Create(lf);
    ASSERT_TRUE(wide);
    EXPECT_NEAR(lf.lfWidth, wide->Metrics().tmAveCharWidth, 1);
    EXPECT_EQ(natural->Metrics().tmHeight, wide->Metrics().tmHeight);
    const int n = natural->Extent("abcdefgh").cx, w = wide->Extent("abcdefgh").cx;
    EXPECT_NEAR(2.0, double(w) / n, 0.1);
}

TEST(TextExtent, FirstNCharactersAreMeasured) {
    auto font = Font::Create(Record("Liberation Sans", -24));
    ASSERT_TRUE(font);
    const std::string text = "Measure me";
    int previous = 0;
    for (std::size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        const TextExtent e = font->Extent(text, n);
        // Measuring the first n characters must equal measuring a string cut to n; byte and
        // character counts agree here because the text is ASCII.
        EXPECT_EQ(font->Extent(text.substr(0, n)).cx, e.cx);
        EXPECT_EQ(font->Metrics().tmHeight, e.cy);
        if (n > 0) {
            EXPECT_GT(e.cx, previous);  // no character of it is empty
        }
        previous = e.cx;
    }
    EXPECT_EQ(0, font->Extent(text, 0).cx);
    // A count beyond the end is clamped to the whole text.
    EXPECT_EQ(font->Extent(text).cx, font->Extent(text, 1000).cx);
}

TEST(TextExtent, Utf8TextIsMeasuredByCharacters) {
    ScopedSyntheticFont test("", SyntheticFontSpec{});
    auto font = Font::Create(Record("Arial", -20));
    ASSERT_TRUE(font);
    // Some literals in the rows are split because a hex escape takes in every hex digit that
    // follows: "\x80b" would be read as one oversized escape instead of a byte and a letter. In
    // malformed input each byte that can't be decoded counts as one character, so the three bytes
    // of an encoded surrogate count as 3.
    struct Row {
        const char* name;
        std::string text;
        std::size_t characters;
    } rows[] = {
        {"ascii", "abc", 3},
        {"two-byte", "\xC3\xA9t\xC3\xA9", 3},  // été
        {"three-byte",
         "\xE2\x82\xAC"
         "5",
         2},                                   // €5
        {"four-byte", "\xF0\x9F\x98\x80", 1},  // an emoji
        {"stray continuation byte",
         "a\x80"
         "b",
         3},
        {"truncated sequence", "\xE2\x82", 2},
        {"overlong form", "\xC0\xAF", 2},
        {"encoded surrogate", "\xED\xA0\x80", 3},
        {"lone high byte", "\xFF", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.characters, CountCharacters(row.text));
        // The synthetic face advances 10 pixels per character, so the width exposes the count:
        // "\xE2\x82" is two characters and measures 20.
        EXPECT_EQ(static_cast<std::int32_t>(10 * row.characters), font->Extent(row.text).cx);
        EXPECT_EQ(10, font->Extent(row.text, 1).cx);
        EXPECT_EQ(row.text.size(), CharacterPrefixBytes(row.text, row.characters));
        // Asking for more characters than there are returns the full byte length, not a position
        // past the end.
        EXPECT_EQ(row.text.size(), CharacterPrefixBytes(row.text, row.characters + 5));
    }
    EXPECT_EQ(2u, CharacterPrefixBytes("\xC3\xA9t\xC3\xA9", 1));
    // The first character takes two bytes and the "t" one, so two characters end at byte 3.
    EXPECT_EQ(3u, CharacterPrefixBytes("\xC3\xA9t\xC3\xA9", 2));
}

TEST(SyntheticFont, GivesExactMetricsForEveryFaceWhileInstalled) {
    {
        SyntheticFontSpec spec;
        spec.advance = 10, spec.ascent = 16, spec.descent = 4;
        // Overrides the advance of a single code point; the others keep 10, which is why "aW"
        // measures 10 + 400 = 410 below.
        spec.advances[U'W'] = 400;
        ScopedSyntheticFont test("", spec);
        for (const char* face : {"Times New Roman", "Arial", ""}) {
            SCOPED_TRACE(face);
            // The requested height has no influence on the synthetic face: its cell stays 16 + 4 =
            // 20 for a negative, zero or positive value.
            for (std::int32_t h : {-48, 0, 12}) {
                auto font = Font::Create(Record(face, h));
                ASSERT_TRUE(font);
                EXPECT_EQ(20, font->Metrics().tmHeight);
                EXPECT_EQ(16, font->Metrics().tmAscent);
                EXPECT_EQ(400, font->Extent(std::string(40, 'a')).cx);
                EXPECT_EQ(310, font->Extent(std::string(40, 'a'), 31).cx);
                EXPECT_EQ(410, font->Extent("aW").cx);
            }
        }
    }
    // The scope has closed and removed the synthetic face, so the same request reaches the real
    // one again.
    auto real = Font::Create(Record("Arial", -20));
    EXPECT_EQ("Liberation Sans", real->FamilyName());
}

TEST(SyntheticFont, NamedInstallationReplacesOnlyThatFaceAndTheNewestWins) {
    ScopedSyntheticFont outer("Test Face", SyntheticFontSpec{});
    // Installed as "Test Face" but found as "test face": the lookup ignores case.
    EXPECT_EQ("Synthetic", Font::Create(Record("test face", -20))->FamilyName());
    EXPECT_EQ("Liberation Sans", Font::Create(Record("Arial", -20))->FamilyName());
    {
        SyntheticFontSpec wide;
        wide.advance = 25;
        ScopedSyntheticFont inner("Test Face", wide);
        EXPECT_EQ(25, Font::Create(Record("Test Face", -20))->Extent("a").cx);
    }
    // With the inner installation gone, the outer one of the same name applies again, with its
    // advance of 10 instead of 25.
    EXPECT_EQ(10, Font::Create(Record("Test Face", -20))->Extent("a").cx);
}

TEST(TextOutput, OpaqueBoxIsExactlyTheExtentAndGlyphsUseTheTextColour) {
    ScopedSyntheticFont test("", SyntheticFontSpec{});
    auto font = Font::Create(Record("Arial", -20));
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up rows" : "top-down rows");
        Canvas canvas(60, 40, kGrey, bottomUp);
        font->Draw(canvas.buffer, 5, 7, "AB", kRed, kBlue, BackgroundMode::Opaque);
        // Saved before the comparison, because the first wrong pixel ends the test and the picture
        // would otherwise be missing just when it's wanted.
        zmtest::SaveTestPicture(canvas.buffer, bottomUp ? "-bottomup" : "");
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // Two characters of 10 pixels and a cell of 20 rows, drawn at (5, 7), cover x 5 to
                // 24 and y 7 to 26.
                const bool inBox = x >= 5 && x < 25 && y >= 7 && y < 27;
                // Each glyph: a block one pixel inside its 10-pixel advance, cell top to baseline.
                const int cellX = (x - 5) % 10;
                // At x = 15 the cell column is 0, so the gap before the second glyph shows the box
                // colour. Left of the box the remainder is negative, but inBox has already ruled
                // those pixels out.
                const bool inGlyph = inBox && cellX >= 1 && cellX <= 8 && y < 7 + 16;
                const Rgb expected = inGlyph ? Of(kRed) : inBox ? Of(kBlue) : Of(kGrey);
                ASSERT_EQ(expected, canvas.Pixel(x, y)) << x << "," << y;
            }
    }
}

TEST(TextOutput, TransparentModeLeavesTheCellsAlone) {
    ScopedSyntheticFont test("", SyntheticFontSpec{});
    auto font = Font::Create(Record("Arial", -20));
    Canvas canvas(40, 30, kGrey);
    font->Draw(canvas.buffer, 0, 0, "A", kRed, kBlue, BackgroundMode::Transparent);
    // The blue background colour is passed in but must not appear: only the glyph block changes,
    // and the rest of the cell keeps the canvas grey.
    EXPECT_EQ(Of(kRed), canvas.Pixel(4, 4));
    EXPECT_EQ(Of(kGrey), canvas.Pixel(0, 4));   // left of the glyph, inside the cell
    EXPECT_EQ(Of(kGrey), canvas.Pixel(4, 18));  // below the baseline
}

TEST(TextOutput, UnderlineAndStrikeOutSpanTheExtentInTheTextColour) {
    {
        SyntheticFontSpec
            spec;  // ascent 16, descent 4: the underline lies one row below the baseline
        ScopedSyntheticFont test("", spec);
        LOGFONTA lf = Record("Arial", -20);
        lf.lfUnderline = 1;
        lf.lfStrikeOut = 1;
        auto font = Font::Create(lf);
        Canvas canvas(50, 30, kGrey);
        font->Draw(canvas.buffer, 2, 3, "a b", kRed, kBlue, BackgroundMode::Opaque);
        zmtest::SaveTestPicture(canvas.buffer);
        const int baseline = 3 + 16;
        // Three characters of 10 pixels starting at x = 2 end at x = 31, so column 32, checked
        // after the loop, must still be grey.
        for (int x = 2; x < 32; ++x) {
            SCOPED_TRACE(x);
            EXPECT_EQ(Of(kRed), canvas.Pixel(x, baseline + 1));  // underline, also under the space
            // Row 11 crosses the glyph blocks, which are red anyway; the bar itself is proved by
            // the gaps between them and by the space's cell, columns 12 to 21.
            EXPECT_EQ(Of(kRed), canvas.Pixel(x, baseline - 8));  // strike-out
        }
        EXPECT_EQ(Of(kGrey), canvas.Pixel(32, baseline + 1));
        EXPECT_EQ(Of(kBlue), canvas.Pixel(15, baseline + 2));  // the space's cell below the line
    }

    // A real face draws its bar inside the cell, below the baseline.
    LOGFONTA real = Record("Times New Roman", -40);
    real.lfUnderline = 1;
    auto times = Font::Create(real);
    ASSERT_EQ("Liberation Serif", times->FamilyName());
    Canvas page(200, 60, kWhite);
    times->Draw(page.buffer, 4, 4, "Under", kBlack, kWhite, BackgroundMode::Opaque);
    zmtest::SaveTestPicture(page.buffer, "-times");
    const TEXTMETRICA m = times->Metrics();
    const int width = times->Extent("Under").cx;
    bool solidRow = false;
    // The exact row of a real face's underline isn't assumed. Any row below the baseline that is
    // pure black across the full extent will do, and "Under" has no descenders that could darken
    // those rows.
    for (int y = 4 + m.tmAscent + 1; y < 4 + m.tmHeight && !solidRow; ++y) {
        bool all = true;
        for (int x = 4; x < 4 + width; ++x) all = all && page.Pixel(x, y) == Of(kBlack);
        solidRow = all;
    }
    EXPECT_TRUE(solidRow) << "no underline row below the baseline";
}

TEST(TextOutput, RealFaceBlendsAntialiasedGlyphsOverTheOpaqueBox) {
    auto font = Font::Create(Record("Arial", -32));
    ASSERT_TRUE(font);
    const std::string text = "Hg Title";
    const TextExtent e = font->Extent(text);
    // Leaves a margin of 10 pixels on each side of the text box, so anything painted outside the
    // extent shows up against the grey.
    Canvas canvas(e.cx + 20, e.cy + 20, kGrey);
    font->Draw(canvas.buffer, 10, 10, text, kWhite, kBlack, BackgroundMode::Opaque);
    zmtest::SaveTestPicture(canvas.buffer);
    int full = 0, partial = 0;
    for (int y = 0; y < canvas.buffer.height; ++y)
        for (int x = 0; x < canvas.buffer.width; ++x) {
            const Rgb p = canvas.Pixel(x, y);
            const bool inBox = x >= 10 && x < 10 + e.cx && y >= 10 && y < 10 + e.cy;
            if (!inBox) {
                ASSERT_EQ(Of(kGrey), p) << x << "," << y;
                continue;
            }
            // Coverage must weigh the three channels equally; subpixel rendering would tint the
            // edges and fail here.
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << "white over black stays grey-scale";
            if (p.r == 255) ++full;
            if (p.r > 0 && p.r < 255) ++partial;
        }
    EXPECT_GT(full, 50);
    EXPECT_GT(partial, 20);  // antialiased edges

    // Without antialiasing every pixel is one of the two colours.
    LOGFONTA mono = Record("Arial", -32);
    mono.lfQuality = NONANTIALIASED_QUALITY;
    // Reuses the extent measured with the antialiased font. If the other font's box were smaller,
    // grey would remain inside the loop's range and fail the two-colour check.
    Canvas hard(e.cx + 20, e.cy + 20, kGrey);
    Font::Create(mono)->Draw(hard.buffer, 10, 10, text, kWhite, kBlack, BackgroundMode::Opaque);
    zmtest::SaveTestPicture(hard.buffer, "-mono");
    int white = 0;
    for (int y = 10; y < 10 + e.cy; ++y)
        for (int x = 10; x < 10 + e.cx; ++x) {
            const Rgb p = hard.Pixel(x, y);
            ASSERT_TRUE(p == Of(kWhite) || p == Of(kBlack)) << x << "," << y;
            white += p == Of(kWhite);
        }
    EXPECT_GT(white, 50);
}

TEST(TextOutput, DrawingBeyondTheEdgesIsClipped) {
    auto font = Font::Create(Record("Times New Roman", -48, FW_BOLD, true));
    Canvas canvas(30, 20, kGrey);
    // These positions lie partly or wholly outside the canvas. Near INT_MAX, adding the text's
    // width or height to the origin would overflow an int. No pixels are compared: the calls only
    // have to return without touching memory outside the buffer.
    for (auto [x, y] : {std::pair{-20, -20},
                        {25, 15},
                        {-1000000, 5},
                        {INT_MAX - 5, INT_MAX - 5},
                        {INT_MIN, INT_MIN}}) {
        SCOPED_TRACE(x);
        font->Draw(canvas.buffer, x, y, "Wg", kRed, kBlue, BackgroundMode::Opaque);
    }
    Canvas corner(30, 20, kGrey);
    // Spaces leave no ink, so pixel (0, 0) shows the clipped box alone, while column 29 lies
    // beyond its right edge.
    font->Draw(corner.buffer, -3, -3, "  ", kRed, kBlue, BackgroundMode::Opaque);
    EXPECT_EQ(Of(kBlue), corner.Pixel(0, 0));
    EXPECT_EQ(Of(kGrey), corner.Pixel(29, 19));
    PixelBuffer none;
    font->Draw(none, 0, 0, "x", kRed, kBlue, BackgroundMode::Opaque);  // no buffer: nothing
}

// Face matching uses the process's fontconfig, which a host's toolkit shares: a host still
// holding a sorted font set at exit (as a text toolkit does) exits cleanly, because the library
// never finishes fontconfig's configuration under it.
TEST(FontMatching, LeavesFontconfigToTheOtherUsersOfTheProcess) {
    // The child does the work and leaves through std::exit, so it never returns into the test
    // runner; the parent only judges how it ended.
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        FcInit();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans"));
        // Fontconfig expects both substitutions, configuration first and defaults second, before a
        // pattern is sorted or matched.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcFontSet* held = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
        FaceMatch match;
        const bool matched = MatchFace(Record("Arial", -20), match);
        (void)held;  // still in use when the process ends
        // std::exit runs exit handlers and static destructors, which is where a conflict over the
        // held font set would surface; _exit would skip them. Code 3 marks a failed match, as
        // distinct from a crash.
        std::exit(matched ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // An abort or a crash during exit ends the child by a signal, and then there is no exit status
    // to read.
    ASSERT_TRUE(WIFEXITED(status)) << "the process ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
}
