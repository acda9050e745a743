// Fonts made from a logical font record: the face matched on this machine, its metrics in
// pixels, text measuring and text drawing into a plain pixel buffer. Text is UTF-8 and is laid
// out by characters; a byte that does not start a valid sequence counts as one character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/draw/LogFont.h"
#include "platform/draw/PixelBuffer.h"

namespace platform {

using COLORREF = std::uint32_t;  // 0x00BBGGRR

// The metrics of a font in pixels, as text drawing lays it out: a line is tmHeight pixels high,
// with the baseline tmAscent pixels below its top.
struct TEXTMETRICA {
    std::int32_t tmHeight = 0;  // tmAscent + tmDescent: the cell height
    std::int32_t tmAscent = 0;
    std::int32_t tmDescent = 0;
    std::int32_t tmInternalLeading = 0;  // cell height minus the character (em) height
    std::int32_t tmExternalLeading = 0;
    std::int32_t tmAveCharWidth = 0;
    std::int32_t tmMaxCharWidth = 0;
    std::int32_t tmWeight = 0;
    std::uint8_t tmItalic = 0;
    std::uint8_t tmUnderlined = 0;
    std::uint8_t tmStruckOut = 0;
    std::uint8_t tmCharSet = 0;
};

struct TextExtent {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

// How text output paints the cells behind the characters.
enum class BackgroundMode { Transparent = 1, Opaque = 2 };

class Font {
public:
    // Matches a face to the record (see MatchFace) and loads it; null when no usable face exists
    // or the record asks for an absurd size.
    static std::shared_ptr<const Font> Create(const LOGFONTA& logFont);

    virtual ~Font() = default;

    // The record the font was made from, as given.
    const LOGFONTA& LogFont() const { return logFont_; }
    // The family name of the face used ("Liberation Serif"), and its file ("" for a test font).
    virtual std::string FamilyName() const = 0;
    virtual std::string FacePath() const = 0;
    virtual bool SyntheticBold() const = 0;
    virtual bool SyntheticItalic() const = 0;

    virtual TEXTMETRICA Metrics() const = 0;
    // Width of the first `characters` characters of text (fewer if the text is shorter) as
    // drawn, and the cell height.
    TextExtent Extent(std::string_view text, std::size_t characters) const;
    // The same for the whole text.
    TextExtent Extent(std::string_view text) const;

    // Draws text with the top-left corner of its first cell at (x, y). In opaque mode the box
    // of the text's extent is filled with `background` first; the glyphs are blended over what
    // lies beneath them. Underline and strike-out are drawn in the text colour. Everything is
    // clipped to the buffer.
    void Draw(const PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
              COLORREF textColor, COLORREF background, BackgroundMode mode) const;

    // A glyph as a coverage map (0 transparent .. 255 solid) placed relative to the pen on the
    // baseline: its top-left pixel lies at (pen + left, baseline - top).
    struct Coverage {
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t width = 0;
        std::int32_t rows = 0;
        std::ptrdiff_t pitch = 0;
        const std::uint8_t* pixels = nullptr;
    };

protected:
    explicit Font(const LOGFONTA& logFont) : logFont_(logFont) {}

    virtual std::int32_t Advance(char32_t character) const = 0;
    struct GlyphSink {
        virtual void Glyph(const Coverage& coverage) = 0;
    };
    // Calls sink.Glyph once with the glyph's coverage (valid only during the call), or not at
    // all for a glyph that covers nothing.
    virtual void RenderGlyph(char32_t character, GlyphSink& sink) const = 0;
    // Underline and strike-out bars: top offset below the baseline (negative: above) and
    // thickness, in pixels.
    virtual void UnderlineBar(std::int32_t& offset, std::int32_t& thickness) const = 0;
    virtual void StrikeOutBar(std::int32_t& offset, std::int32_t& thickness) const = 0;

private:
    LOGFONTA logFont_;
};

// The face a record resolves to, before any file is opened.
struct FaceMatch {
    std::string family;  // family fontconfig was asked for after our own aliases
    std::string matchedFamily;
    std::string path;
    int index = 0;
    bool bold = false;  // the record asks for weight 600 or more
    bool italic = false;
    bool syntheticBold = false;    // the face found is lighter than asked: embolden it
    bool syntheticItalic = false;  // the face found is upright: slant it
};

// The common face names that records carry map to metric-compatible families (Times New Roman
// to Liberation Serif, MS Sans Serif and Arial to Liberation Sans, Courier New to Liberation
// Mono); other names are looked up as they are. A name this machine does not have, and an
// empty name, resolve to the default family of the record's pitch and family (sans serif
// unless it asks for roman or fixed pitch). False when fontconfig finds no face at all.
bool MatchFace(const LOGFONTA& logFont, FaceMatch& match);

// The face name of a record as text: up to its first zero byte, at most 32 bytes.
std::string FaceNameOf(const LOGFONTA& logFont);

// A font of exact, made-up metrics for tests: every character advances `advance` pixels
// (or its entry in `advances`), the cell is ascent + descent pixels high, and each glyph is a
// solid block one pixel inside its advance from the cell's top to the baseline.
struct SyntheticFontSpec {
    std::int32_t advance = 10;
    std::int32_t ascent = 16;
    std::int32_t descent = 4;
    std::map<char32_t, std::int32_t> advances;
};

// While an instance lives, fonts created for records whose face name is `faceName` (every
// record when it is empty) are synthetic fonts of `spec`, whatever their height, here and in
// the modules the process loads. Instances nest; the newest wins.
class ScopedSyntheticFont {
public:
    ScopedSyntheticFont(std::string faceName, SyntheticFontSpec spec);
    ~ScopedSyntheticFont();
    ScopedSyntheticFont(const ScopedSyntheticFont&) = delete;
    ScopedSyntheticFont& operator=(const ScopedSyntheticFont&) = delete;

private:
    std::uint64_t id_;
};

// Changes whenever a synthetic font is installed or removed, so a cached font can tell it is
// stale.
std::uint64_t SyntheticFontGeneration();

// Characters of UTF-8 text: how many there are, and the byte length of the first n.
std::size_t CountCharacters(std::string_view text);
std::size_t CharacterPrefixBytes(std::string_view text, std::size_t characters);

}  // namespace platform
