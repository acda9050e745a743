// Laying a title's text out on its 320 x 240 canvas: lines split at line feeds, long lines
// broken between characters to fit the canvas width, the block centred on the middle row and
// each line aligned. Text is UTF-8 and is laid out by characters, so the 255-character limit
// and every break fall on a character boundary.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "core/TitleFont.h"

namespace zm {

inline constexpr int kTitleCanvasWidth = 320;
inline constexpr int kTitleCanvasHeight = 240;
// Only the first characters of a text take part in the layout.
inline constexpr std::size_t kTitleMaxCharacters = 255;
// Entries beyond this are dropped (32 lines already overflow the canvas at 8 pixels a line).
inline constexpr std::size_t kTitleMaxLines = 32;

inline constexpr int kTitleAlignCentre = ZM_TITLE_ALIGN_CENTER;
inline constexpr int kTitleAlignLeft = ZM_TITLE_ALIGN_LEFT;
inline constexpr int kTitleAlignRight = ZM_TITLE_ALIGN_RIGHT;

// One entry of the line table: bytes [offset, offset + bytes) of the text, `characters` long.
struct TitleLine {
    std::size_t offset = 0;
    std::size_t bytes = 0;
    std::size_t characters = 0;
    friend bool operator==(const TitleLine&, const TitleLine&) = default;
};

// The pixel width of the first `characters` characters of text.
using TitleMeasure = std::function<int(std::string_view text, std::size_t characters)>;

// The line table of a text. A line ends at a line feed, and the character just before the
// feed (the CR of a CR LF pair) is not part of it; a feed at the very start of a line gives no
// entry. A line is broken into pieces narrower than the canvas, measured from its full length
// down one character at a time; a piece holds at least one character, however wide.
std::vector<TitleLine> BreakTitleLines(std::string_view text, const TitleMeasure& measure);

// The top of the first of `count` lines of cellHeight pixels, centring the block on row 120.
int TitleTop(int cellHeight, std::size_t count) noexcept;
// The left edge of a line `width` pixels wide; an alignment other than left or right centres.
int TitleLeft(int alignment, int width) noexcept;

}  // namespace zm
