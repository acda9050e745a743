// Text measuring and drawing shared by every font, the synthetic test fonts, and the choice
// between a test font and a real face when a font is created.
#include "platform/draw/Font.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/draw/FreeTypeFont.h"
#include "runtime/ProcessSlots.h"

namespace platform {

namespace {

// Measures and draws UTF-8 text one character at a time, and keeps the process-wide list of test
// fonts. NextCharacter does the decoding for counting, measuring and drawing alike, so the three
// agree on what a character is, even in malformed text. Font::Draw walks the text with a pen, asks
// the concrete font for each glyph's coverage and advance, and paints through a clipping Painter.
// Font::Create searches the test fonts under their lock and turns to FreeType only when none
// matches.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at text[pos] and moves pos past it. A byte that does not start a valid,
// shortest-form sequence is one character of its own.
char32_t NextCharacter(std::string_view text, std::size_t& pos) {
    // pos must be below text.size(), since the first byte is read unchecked. Going through
    // unsigned char keeps bytes from 0x80 up from turning negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // The first byte gives the length and its own payload bits; minimum is the smallest value
        // that needs this length, used below to refuse longer spellings.
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // A sequence cut off by the end of the text uses up only its first byte, so the bytes after it
    // are decoded again as characters of their own.
    if (text.size() - pos < static_cast<std::size_t>(length)) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        // Each further byte adds six bits: E2 82 AC goes from 2 to 130 to 0x20AC. On a bad byte
        // only the first is consumed, so E2 41 yields a replacement character and then the letter
        // A.
        value = (value << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and surrogates. C0 80 decodes to 0, below its
    // minimum of 0x80, and so counts as two replacement characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return value;
}

// Adding 127 rounds the division to nearest. Alpha 255 gives exactly the upper colour and alpha 0
// exactly the lower one.
std::uint8_t Blend(std::uint8_t under, std::uint8_t over, unsigned alpha) {
    return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

struct Bgr {
    std::uint8_t b, g, r;
};
// A COLORREF holds red in its lowest byte while the pixels hold blue first: 0x00FF8000 becomes b =
// FF, g = 80, r = 00.
Bgr ColourBytes(COLORREF c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c)};
}

// Paints into a pixel buffer in top-down coordinates, clipped to the buffer.
class Painter {
public:
    // Only a reference is kept, so the buffer description must outlive the painter.
    explicit Painter(const PixelBuffer& target) : t_(target) {}

    // Must be true before Fill or Blit is called, since neither checks the buffer pointer or pixel
    // size again.
    bool Usable() const {
        return t_.bits && t_.width > 0 && t_.height > 0 &&
               (t_.bytesPerPixel == 3 || t_.bytesPerPixel == 4);
    }

    // The right and bottom edges are exclusive. Coordinates are 64-bit so that a position plus an
    // extent cannot overflow before clipping. In 4-byte pixels the last byte is left as it was.
    void Fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, Bgr c) {
        left = std::max<std::int64_t>(left, 0), top = std::max<std::int64_t>(top, 0);
        right = std::min<std::int64_t>(right, t_.width);
        bottom = std::min<std::int64_t>(bottom, t_.height);
        for (std::int64_t y = top; y < bottom; ++y) {
            std::uint8_t* p = Row(y) + left * t_.bytesPerPixel;
            for (std::int64_t x = left; x < right; ++x, p += t_.bytesPerPixel)
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    }

    void Blit(std::int64_t left, std::int64_t top, const Font::Coverage& glyph, Bgr c);

private:
    std::uint8_t* Row(std::int64_t y) const {
        // Callers count rows from the top; in a bottom-up buffer of height 20, y = 0 is memory row
        // 19.
        const std::int64_t row = t_.bottomUp ? t_.height - 1 - y : y;
        return t_.bits + row * t_.stride;
    }
    const PixelBuffer& t_;
};

}  // namespace

// The glyph's coverage is the alpha of the text colour over the pixels beneath.
void Painter::Blit(std::int64_t left, std::int64_t top, const Font::Coverage& glyph, Bgr c) {
    for (std::int32_t gy = 0; gy < glyph.rows; ++gy) {
        const std::int64_t y = top + gy;
        if (y < 0 || y >= t_.height) continue;
        const std::uint8_t* src = glyph.pixels + gy * glyph.pitch;
        std::uint8_t* row = Row(y);
        for (std::int32_t gx = 0; gx < glyph.width; ++gx) {
            const std::int64_t x = left + gx;
            const unsigned a = src[gx];
            // Clipping is done per pixel, so a glyph partly outside the buffer still shows its
            // visible part. Zero coverage would leave the pixel unchanged and is skipped.
            if (a == 0 || x < 0 || x >= t_.width) continue;
            std::uint8_t* p = row + x * t_.bytesPerPixel;
            p[0] = Blend(p[0], c.b, a), p[1] = Blend(p[1], c.g, a), p[2] = Blend(p[2], c.r, a);
        }
    }
}

std::size_t CountCharacters(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) NextCharacter(text, pos);
    return n;
}

// The result falls on a character boundary as NextCharacter sees it, so a cut there does not split
// a valid sequence. Asking for more characters than there are gives the full length.
std::size_t CharacterPrefixBytes(std::string_view text, std::size_t characters) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < characters && pos < text.size(); ++n) NextCharacter(text, pos);
    return pos;
}

// Sums the same advances that move the pen in Draw, so the measured and drawn widths match. The
// sum is 64-bit and then clamped, so very long text gives INT32_MAX instead of wrapping. Empty
// text still has the cell height.
TextExtent Font::Extent(std::string_view text, std::size_t characters) const {
    TextExtent e;
    std::int64_t width = 0;
    std::size_t pos = 0;
    for (std::size_t n = 0; n < characters && pos < text.size(); ++n)
        width += Advance(NextCharacter(text, pos));
    e.cx = static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, INT32_MAX));
    e.cy = Metrics().tmHeight;
    return e;
}

TextExtent Font::Extent(std::string_view text) const { return Extent(text, text.size()); }

// Paints in a fixed order: background, glyphs, then the bars. The whole background is filled
// before the first glyph, because filling cell by cell would erase any part of a glyph that
// reaches into the next cell.
void Font::Draw(const PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
                COLORREF textColor, COLORREF background, BackgroundMode mode) const {
    Painter painter(target);
    if (!painter.Usable()) return;
    const TEXTMETRICA m = Metrics();
    const TextExtent extent = Extent(text);
    const Bgr fg = ColourBytes(textColor);
    if (mode == BackgroundMode::Opaque)
        painter.Fill(x, y, std::int64_t{x} + extent.cx, std::int64_t{y} + m.tmHeight,
                     ColourBytes(background));

    // With y = 10 and an ascent of 16 the baseline is 26, and a glyph whose top is 16 starts at
    // row 10, the top of the cell.
    const std::int64_t baseline = std::int64_t{y} + m.tmAscent;
    std::int64_t pen = x;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t ch = NextCharacter(text, pos);
        // The coverage is valid only during the callback, so the sink blits it at once. It carries
        // this character's pen position, and the pen moves on only after the glyph is drawn.
        struct Sink final : GlyphSink {
            Painter& painter;
            std::int64_t pen, baseline;
            Bgr colour;
            Sink(Painter& p, std::int64_t x0, std::int64_t b, Bgr c)
                : painter(p), pen(x0), baseline(b), colour(c) {}
            void Glyph(const Coverage& c) override {
                painter.Blit(pen + c.left, baseline - c.top, c, colour);
            }
        } sink(painter, pen, baseline, fg);
        RenderGlyph(ch, sink);
        pen += Advance(ch);
    }

    const LOGFONTA& lf = LogFont();
    std::int32_t offset = 0, thickness = 0;
    if (lf.lfUnderline) {
        UnderlineBar(offset, thickness);
        painter.Fill(x, baseline + offset, std::int64_t{x} + extent.cx,
                     baseline + offset + thickness, fg);
    }
    if (lf.lfStrikeOut) {
        StrikeOutBar(offset, thickness);
        painter.Fill(x, baseline + offset, std::int64_t{x} + extent.cx,
                     baseline + offset + thickness, fg);
    }
}

std::string FaceNameOf(const LOGFONTA& logFont) {
    const char* name = logFont.lfFaceName;
    // The length is bounded because a name may fill the whole field without a closing zero.
    return std::string(name, strnlen(name, sizeof logFont.lfFaceName));
}

// ---- synthetic fonts --------------------------------------------------------------------------

namespace {

class SyntheticFont final : public Font {
public:
    // The spec is copied, so a font stays usable after the ScopedSyntheticFont it came from is
    // gone.
    SyntheticFont(const LOGFONTA& lf, const SyntheticFontSpec& spec) : Font(lf), spec_(spec) {}

    std::string FamilyName() const override { return "Synthetic"; }
    std::string FacePath() const override { return {}; }
    bool SyntheticBold() const override { return false; }
    bool SyntheticItalic() const override { return false; }

    // Sizes come from the spec alone and ignore the record's height; weight, style flags and
    // character set are taken from the record. The widest advance includes the per-character
    // entries, so it may exceed the average width.
    TEXTMETRICA Metrics() const override {
        TEXTMETRICA m;
        m.tmAscent = spec_.ascent;
        m.tmDescent = spec_.descent;
        m.tmHeight = spec_.ascent + spec_.descent;
        m.tmAveCharWidth = spec_.advance;
        m.tmMaxCharWidth = spec_.advance;
        for (const auto& [ch, a] : spec_.advances) m.tmMaxCharWidth = std::max(m.tmMaxCharWidth, a);
        const LOGFONTA& lf = LogFont();
        m.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
        m.tmItalic = lf.lfItalic ? 1 : 0;
        m.tmUnderlined = lf.lfUnderline ? 1 : 0;
        m.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
        m.tmCharSet = lf.lfCharSet;
        return m;
    }

protected:
    std::int32_t Advance(char32_t ch) const override {
        const auto it = spec_.advances.find(ch);
        return it != spec_.advances.end() ? it->second : spec_.advance;
    }

    // A solid block from one pixel inside the advance, from the cell top to the baseline; a
    // space covers nothing.
    void RenderGlyph(char32_t ch, GlyphSink& sink) const override {
        // An advance of 10 gives a block 8 pixels wide at left = 1, leaving one empty column on
        // each side. Advances of 2 or less leave nothing to draw.
        const std::int32_t width = Advance(ch) - 2;
        if (ch == U' ' || width <= 0 || spec_.ascent <= 0) return;
        block_.assign(static_cast<std::size_t>(width) * spec_.ascent, 255);
        Coverage c;
        c.left = 1, c.top = spec_.ascent, c.width = width, c.rows = spec_.ascent;
        c.pitch = width, c.pixels = block_.data();
        sink.Glyph(c);
    }

    void UnderlineBar(std::int32_t& offset, std::int32_t& thickness) const override {
        // A descent above 1 leaves a free row between baseline and bar; with a descent of 1 the
        // bar takes the only row below the baseline and so stays inside the cell.
        offset = spec_.descent > 1 ? 1 : 0, thickness = 1;
    }
    void StrikeOutBar(std::int32_t& offset, std::int32_t& thickness) const override {
        // Negative because the bar lies above the baseline: an ascent of 16 puts it 8 rows up.
        offset = -spec_.ascent / 2, thickness = 1;
    }

private:
    SyntheticFontSpec spec_;
    // Holds the pixels that the coverage points to, and is overwritten by the next RenderGlyph. It
    // is mutable because rendering is const.
    mutable std::vector<std::uint8_t> block_;
};

// The id, not the name, identifies an entry on removal, since several entries may share a face
// name.
struct SyntheticEntry {
    std::uint64_t id;
    std::string faceName;
    SyntheticFontSpec spec;
};

// The installed test fonts, one set per process, so fonts made inside a loaded module follow
// what a test installed too.
struct SyntheticFonts {
    // Guards all the other members; hold it for every read or write of them.
    std::mutex lock;
    std::vector<SyntheticEntry> entries;
    std::uint64_t nextId = 1;
    std::uint64_t generation = 0;
};

// Each module builds a candidate once and offers it to the process slot; if another set is already
// there, the candidate is deleted and the shared one used. The pointer is cast from void, so all
// modules must agree on the layout of SyntheticFonts. The set in use is not freed here, so it
// remains available to destructors that run at exit.
SyntheticFonts& Synthetic() {
    static SyntheticFonts* const fonts = [] {
        auto* mine = new SyntheticFonts;
        void* shared = ZmProcessSlotInit(ZM_SLOT_TEST_FONTS, mine);
        if (shared != mine) delete mine;
        return static_cast<SyntheticFonts*>(shared);
    }();
    return *fonts;
}

// Ignores case for A to Z only, independent of the locale; other bytes must match exactly.
bool SameFaceName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// Appending keeps the entries in order of installation, which is what lets Create find the newest
// first.
ScopedSyntheticFont::ScopedSyntheticFont(std::string faceName, SyntheticFontSpec spec) {
    SyntheticFonts& s = Synthetic();
    std::lock_guard guard(s.lock);
    id_ = s.nextId++;
    s.entries.push_back({id_, std::move(faceName), std::move(spec)});
    ++s.generation;
}

ScopedSyntheticFont::~ScopedSyntheticFont() {
    SyntheticFonts& s = Synthetic();
    std::lock_guard guard(s.lock);
    // Removing by id lets instances end in any order without disturbing one another.
    std::erase_if(s.entries, [this](const SyntheticEntry& e) { return e.id == id_; });
    ++s.generation;
}

// Compare the result with a value saved when a font was cached; any difference means the choice of
// font may have changed.
std::uint64_t SyntheticFontGeneration() {
    SyntheticFonts& s = Synthetic();
    std::lock_guard guard(s.lock);
    return s.generation;
}

std::shared_ptr<const Font> Font::Create(const LOGFONTA& logFont) {
    try {
        {
            const std::string face = FaceNameOf(logFont);
            SyntheticFonts& s = Synthetic();
            // Held while the spec is copied into the new font, so the entry cannot be removed
            // midway. The inner block releases it before the FreeType path, so loading a real face
            // does not block other threads here.
            std::lock_guard guard(s.lock);
            // Searches from the newest entry back, and an entry with an empty name matches every
            // record. It therefore hides older entries, even those that name the face exactly.
            for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it)
                if (it->faceName.empty() || SameFaceName(it->faceName, face))
                    return std::make_shared<SyntheticFont>(logFont, it->spec);
        }
        return CreateFreeTypeFont(logFont);
    } catch (...) {
        // Callers see a failure, including running out of memory, as a null font and not as an
        // exception.
        return nullptr;
    }
}

}  // namespace platform
