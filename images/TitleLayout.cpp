// Title layout.
#include "images/TitleLayout.h"

#include "platform/draw/Font.h"

namespace zm {

// Cuts a title's text into lines narrower than the canvas and works out where they are drawn. The
// table holds offsets into the text, not copies, so the caller needs the same text to draw from.
// The number of entries sets the block TitleTop centres, and each line's measured width goes to
// TitleLeft.
std::vector<TitleLine> BreakTitleLines(std::string_view text, const TitleMeasure& measure) {
    text = text.substr(0, platform::CharacterPrefixBytes(text, kTitleMaxCharacters));
    std::vector<TitleLine> lines;
    std::size_t position = 0;
    while (position < text.size() && lines.size() < kTitleMaxLines) {
        const std::size_t feed = text.find('\n', position);
        std::string_view line;
        std::size_t next = text.size();
        if (feed != std::string_view::npos) {
            next = feed + 1;
            if (feed == position) {  // a feed at the start of a line: no entry
                position = next;
                continue;
            }
            const std::string_view beforeFeed = text.substr(position, feed - position);
            const std::size_t characters = platform::CountCharacters(beforeFeed);
            // The feed is not at the start here, so there is at least one character and the
            // subtraction cannot wrap.
            line = beforeFeed.substr(0, platform::CharacterPrefixBytes(beforeFeed, characters - 1));
            if (line.empty()) {
                lines.push_back({position, 0, 0});
                position = next;
                continue;
            }
        } else {
            line = text.substr(position);
        }
        std::size_t start = position;
        while (!line.empty() && lines.size() < kTitleMaxLines) {
            // At 10 pixels a character, 40 characters break into 31 (310 pixels) and 9, as 32
            // would reach 320.
            std::size_t n = platform::CountCharacters(line);
            while (n > 1 && measure(line, n) >= kTitleCanvasWidth) --n;
            const std::size_t bytes = platform::CharacterPrefixBytes(line, n);
            lines.push_back({start, bytes, n});
            start += bytes;
            line.remove_prefix(bytes);
        }
        position = next;
    }
    return lines;
}

int TitleTop(int cellHeight, std::size_t count) noexcept {
    // A block taller than the canvas starts above it: 20 lines of 16 pixels give 120 - 160 = -40.
    const long long block = static_cast<long long>(cellHeight) * static_cast<long long>(count);
    return static_cast<int>(kTitleCanvasHeight / 2 - block / 2);
}

int TitleLeft(int alignment, int width) noexcept {
    switch (alignment) {
        case kTitleAlignLeft: return 0;
        case kTitleAlignRight: return kTitleCanvasWidth - width;
        default: return kTitleCanvasWidth / 2 - width / 2;
    }
}

}  // namespace zm
