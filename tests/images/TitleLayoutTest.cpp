// The title's line table and line positions, with widths the test controls.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "images/TitleLayout.h"
#include "platform/draw/Font.h"

using zm::TitleLine;

namespace {

// Every character is 10 pixels wide unless listed.
zm::TitleMeasure Widths(std::map<std::string, int> special = {}) {
    // The map is captured by value, so the returned function stays valid after the argument has
    // gone. It stops at the end of the text even when asked for more characters, so an empty text
    // measures 0.
    return [special](std::string_view text, std::size_t characters) {
        int width = 0;
        std::string_view rest = text;
        for (std::size_t i = 0; i < characters && !rest.empty(); ++i) {
            // Stepping by a whole UTF-8 character makes "\xC3\xA9" count once, 10 pixels rather
            // than 20, and lets the map be keyed by a character of several bytes.
            const std::size_t bytes = platform::CharacterPrefixBytes(rest, 1);
            const auto it = special.find(std::string(rest.substr(0, bytes)));
            width += it == special.end() ? 10 : it->second;
            rest.remove_prefix(bytes);
        }
        return width;
    };
}

// The entries as the texts they cover.
std::vector<std::string> Texts(std::string_view text, const std::vector<TitleLine>& lines) {
    // Offsets and sizes are in bytes of the text that was broken, so the caller has to pass that
    // same text here.
    std::vector<std::string> out;
    for (const TitleLine& l : lines) out.emplace_back(text.substr(l.offset, l.bytes));
    return out;
}

std::string Repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// The character before a feed goes whatever it is: "A\r\n" loses the return and keeps "A", while
// "A\n" loses the "A" and leaves an empty entry. A feed with nothing before it makes no entry,
// which is why "\nB" gives one line but "\r\n" alone gives an empty one.
TEST(TitleLayout, LineFeedsSplitLinesAndDropTheCharacterBeforeThem) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } rows[] = {
        {"threeCrLfLines", "one\r\ntwo\r\nsix", {"one", "two", "six"}},
        {"emptyLineBetween", "A\r\n\r\nB", {"A", "", "B"}},
        {"bareFeedDropsTheOnlyCharacter", "A\nB", {"", "B"}},
        {"bareFeedAtTheStartGivesNoEntry", "\nB", {"B"}},
        {"trailingCrLfGivesNoEntry", "A\r\nB\r\n", {"A", "B"}},
        {"emptyText", "", {}},
        {"onlyCrLf", "\r\n", {""}},
        // A character of several bytes before a bare feed goes as a whole.
        {"multiByteCharacterBeforeFeed", "x\xC3\xA9\ny", {"x", "y"}},
        {"singleMultiByteBeforeFeed", "\xE2\x82\xAC\nz", {"", "z"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.lines, Texts(row.text, zm::BreakTitleLines(row.text, Widths())));
    }
}

// A piece has to stay under 320 pixels. At 10 pixels each, 31 characters make 310 and fit, while
// 32 make exactly 320 and break, so 40 characters split into 31 and 9. A character wider than the
// canvas still gets an entry of its own, so breaking always moves forward.
TEST(TitleLayout, LongLinesBreakBetweenCharactersBelowTheCanvasWidth) {
    struct Row {
        const char* name;
        std::string text;
        std::map<std::string, int> widths;
        std::vector<std::size_t> pieces;  // characters per entry
    } rows[] = {
        {"fortyTenPixelCharacters", std::string(40, 'a'), {}, {31, 9}},
        {"exactly320IsTooWide", std::string(32, 'a'), {}, {31, 1}},
        {"spacesAreNotPreferred", "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa", {}, {31, 8}},
        {"wideCharacterStandsAlone", "aWb", {{"W", 400}}, {1, 1, 1}},
        {"wideCharacterAlone", "W", {{"W", 400}}, {1}},
        {"multiByteCharacters", Repeat("\xC3\xA9", 40), {}, {31, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lines = zm::BreakTitleLines(row.text, Widths(row.widths));
        std::vector<std::size_t> pieces;
        for (const TitleLine& l : lines) pieces.push_back(l.characters);
        EXPECT_EQ(row.pieces, pieces);
        // The pieces cover the line in order, each on a character boundary.
        std::size_t next = 0;
        // Each piece must start where the one before it ended, so a skipped or repeated byte shows
        // up here even when the character counts are right.
        for (const TitleLine& l : lines) {
            EXPECT_EQ(next, l.offset);
            EXPECT_EQ(l.characters, platform::CountCharacters(row.text.substr(l.offset, l.bytes)));
            next = l.offset + l.bytes;
        }
        EXPECT_EQ(row.text.size(), next);
    }
}

// The limit counts characters and not bytes: with the four-byte piece the last entry ends at byte
// 1020, with "a" at byte 255.
TEST(TitleLayout, OnlyTheFirst255CharactersTakePart) {
    for (const char* piece : {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        SCOPED_TRACE(piece);
        const std::string text = Repeat(piece, 300);
        std::size_t characters = 0, end = 0;
        for (const TitleLine& l : zm::BreakTitleLines(text, Widths())) {
            characters += l.characters;
            end = l.offset + l.bytes;
        }
        EXPECT_EQ(255u, characters);
        EXPECT_EQ(255u * std::string(piece).size(), end);
    }
    // A line feed beyond the limit does not count.
    const std::string late = std::string(255, 'a') + "\nb";
    // If the feed counted, it would drop the last "a" and add an entry for "b": 254 characters in
    // 9 pieces plus one more, 10 entries in all.
    EXPECT_EQ(9u, zm::BreakTitleLines(late, Widths()).size());  // 8 x 31 + 7
}

// Forty lines of three bytes each are cut to 32, so the last entry kept is the one at index 31,
// which starts at byte 93.
TEST(TitleLayout, EntriesBeyondThirtyTwoAreDropped) {
    const std::string text = Repeat("a\r\n", 40);
    const auto lines = zm::BreakTitleLines(text, Widths());
    ASSERT_EQ(32u, lines.size());
    EXPECT_EQ(31u * 3u, lines.back().offset);
    // The same when one long line breaks into more pieces than that.
    EXPECT_EQ(32u, zm::BreakTitleLines(std::string(200, 'W'), Widths({{"W", 400}})).size());
}

// The top is 120 less half the block's height: 20 times 3 is 60, giving 90, and 32 lines of 20
// start above the canvas at -200. For centred lines the width is halved first, so 51 becomes 25
// and 160 - 25 gives 135, the same as for 50. Alignment 2 ends the line at 320, and values outside
// 0 to 2 are centred. Lines too wide for the canvas get a negative position instead of being held
// at 0.
TEST(TitleLayout, BlockIsCentredOnRow120AndLinesAligned) {
    EXPECT_EQ(90, zm::TitleTop(20, 3));
    EXPECT_EQ(110, zm::TitleTop(7, 3));  // 21 / 2 truncates to 10
    EXPECT_EQ(120, zm::TitleTop(20, 0));
    EXPECT_EQ(-200, zm::TitleTop(20, 32));
    struct Row {
        int alignment, width, x;
    } rows[] = {{0, 50, 135},  {0, 51, 135},  {1, 50, 0},   {2, 50, 270},
                {0, 400, -40}, {2, 400, -80}, {3, 50, 135}, {-1, 50, 135}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "alignment " << row.alignment << " width " << row.width);
        EXPECT_EQ(row.x, zm::TitleLeft(row.alignment, row.width));
    }
}

}  // namespace
