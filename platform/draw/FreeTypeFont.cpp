// Fonts drawn from face files with FreeType: sizes from the record's height rules, metrics from
// the ascent and descent of the face's OS/2 table, bold and italic simulated when the family
// has no such face.
#include "platform/draw/FreeTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// Sizes beyond this many pixels are refused: one glyph of such a font would need megabytes.
constexpr double kMaxPixelSize = 2048;
// The character height a record of height 0 gets.
constexpr double kDefaultEmPixels = 12;
// The slant of a simulated italic: x += 0.2126 * y, as 16.16.
constexpr FT_Fixed kObliqueShear = 0x0366A;

// One FreeType library is shared by the fonts alive at the same time. Each font holds a strong
// reference and Get keeps only a weak one, so the library closes with its last user and a later
// call starts a new one.
class Library {
public:
    static std::shared_ptr<Library> Get() {
        static std::mutex lock;
        static std::weak_ptr<Library> shared;
        // Held across both the check and the creation, so two threads arriving together cannot
        // each start a library.
        std::lock_guard guard(lock);
        auto lib = shared.lock();
        if (lib) return lib;
        FT_Library handle = nullptr;
        if (FT_Init_FreeType(&handle) != 0) return nullptr;
        lib = std::shared_ptr<Library>(new Library(handle));
        shared = lib;
        return lib;
    }
    ~Library() { FT_Done_FreeType(handle_); }
    FT_Library Handle() const { return handle_; }
    std::mutex& Lock() { return lock_; }

private:
    explicit Library(FT_Library h) : handle_(h) {}
    FT_Library handle_;
    std::mutex lock_;  // faces of one library are used one at a time
};

// Size runs once, before the font is handed out, and fills the metrics and bar positions, which
// then stay fixed and are read without a lock. Work that touches the face itself, such as loading
// a glyph, goes through the library's lock.
class FreeTypeFont final : public Font {
public:
    FreeTypeFont(const LOGFONTA& lf, std::shared_ptr<Library> lib, FT_Face face,
                 const FaceMatch& match)
        : Font(lf), lib_(std::move(lib)), face_(face), match_(match) {}
    // The guard ends with this body, before lib_ is released. The face is therefore closed while
    // its library still exists, and the mutex is unlocked before the library that contains it can
    // go.
    ~FreeTypeFont() override {
        std::lock_guard guard(lib_->Lock());
        FT_Done_Face(face_);
    }

    // Sets the face's size from the record; false for a size out of range.
    bool Size();

    std::string FamilyName() const override { return match_.matchedFamily; }
    std::string FacePath() const override { return match_.path; }
    bool SyntheticBold() const override { return match_.syntheticBold; }
    bool SyntheticItalic() const override { return match_.syntheticItalic; }
    TEXTMETRICA Metrics() const override { return metrics_; }

protected:
    std::int32_t Advance(char32_t ch) const override;
    void RenderGlyph(char32_t ch, GlyphSink& sink) const override;
    void UnderlineBar(std::int32_t& offset, std::int32_t& thickness) const override {
        offset = underlineOffset_, thickness = underlineThickness_;
    }
    void StrikeOutBar(std::int32_t& offset, std::int32_t& thickness) const override {
        offset = strikeOffset_, thickness = strikeThickness_;
    }

private:
    FT_UInt GlyphIndex(char32_t ch) const { return FT_Get_Char_Index(face_, ch); }
    // Advance and RenderGlyph share these flags, so a glyph is measured and drawn with the same
    // hinting. Embedded bitmaps are skipped because the simulated styles work on outlines.
    FT_Int32 LoadFlags() const {
        return FT_LOAD_NO_BITMAP |
               (LogFont().lfQuality == NONANTIALIASED_QUALITY ? FT_LOAD_TARGET_MONO
                                                              : FT_LOAD_TARGET_LIGHT);
    }

    std::shared_ptr<Library> lib_;
    FT_Face face_;
    FaceMatch match_;
    TEXTMETRICA metrics_;
    std::int32_t boldStrength_ = 0;  // pixels added to each glyph by simulated bold
    std::int32_t underlineOffset_ = 1, underlineThickness_ = 1;
    std::int32_t strikeOffset_ = -1, strikeThickness_ = 1;
    // Keyed by glyph index, so characters the face lacks share the entry for index 0. Const
    // methods change this map and the scratch buffer, both under the library lock.
    mutable std::unordered_map<FT_UInt, std::int32_t> advances_;
    mutable std::vector<std::uint8_t> scratch_;
};

// The clamp keeps extreme values within the range of the 32-bit result.
std::int32_t RoundPixels(double v) {
    return static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
}

// The caller must hold the library lock. A false return can leave the fields unset, so such a font
// must be dropped.
bool FreeTypeFont::Size() {
    const LOGFONTA& lf = LogFont();
    const double upem = face_->units_per_EM > 0 ? face_->units_per_EM : 2048;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    double ascentUnits = face_->ascender, descentUnits = -face_->descender;
    // Version 0xFFFF marks an OS/2 table that is absent from the file. Without usable values
    // there, the face's general ascender and descender stay in force; the latter is negative below
    // the baseline, hence the sign change above.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
        ascentUnits = os2->usWinAscent, descentUnits = os2->usWinDescent;
    if (ascentUnits + descentUnits <= 0) ascentUnits = upem * 0.8, descentUnits = upem * 0.2;

    const std::int64_t height = lf.lfHeight;
    double em = kDefaultEmPixels;
    if (height < 0) em = static_cast<double>(-height);
    // A positive height is the whole cell, a negative one the em alone. With 2048 units per em,
    // ascent 1854 and descent 434, height 16 gives an em of 16 * 2048 / 2288 = 14.3 pixels, while
    // -16 gives exactly 16.
    if (height > 0) em = static_cast<double>(height) * upem / (ascentUnits + descentUnits);
    if (em > kMaxPixelSize || std::llabs(height) > kMaxPixelSize) return false;

    const double avgUnits = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
    double emX = em;
    const std::int64_t width = std::llabs(std::int64_t{lf.lfWidth});
    if (width > 0) {
        if (width > kMaxPixelSize) return false;
        // A requested width is an average character width, so it is scaled up to a horizontal em:
        // width 8 with an average of 1024 units out of 2048 gives 16 pixels. Width 0 keeps the
        // proportions of the face.
        emX = static_cast<double>(width) * upem / avgUnits;
        if (emX > 2 * kMaxPixelSize) return false;
    }
    // At 72 dpi a point equals a pixel, so sizes pass as pixels in 26.6 form. The floor of 1
    // matters because FreeType reads a zero dimension as "same as the other one".
    const auto to26 = [](double px) {
        return static_cast<FT_F26Dot6>(std::max(1.0, std::round(px * 64)));
    };
    if (FT_Set_Char_Size(face_, to26(emX), to26(em), 72, 72) != 0) return false;

    const double scale = em / upem, scaleX = emX / upem;
    TEXTMETRICA& m = metrics_;
    if (height > 0) {
        m.tmAscent = RoundPixels(ascentUnits * height / (ascentUnits + descentUnits));
        // Taken as the remainder so that the cell is exactly the requested height; rounding both
        // parts could miss it by a pixel. In the example above, ascent 12.97 becomes 13 and
        // descent 3, and internal leading is 16 - 14 = 2.
        m.tmDescent = static_cast<std::int32_t>(height) - m.tmAscent;
    } else {
        m.tmAscent = RoundPixels(ascentUnits * scale);
        m.tmDescent = RoundPixels(descentUnits * scale);
    }
    m.tmHeight = m.tmAscent + m.tmDescent;
    m.tmInternalLeading = std::max(0, m.tmHeight - RoundPixels(em));
    const double hheaLineUnits = face_->height;
    const double winLineUnits = ascentUnits + descentUnits;
    m.tmExternalLeading = std::max(0, RoundPixels((hheaLineUnits - winLineUnits) * scale));
    boldStrength_ = match_.syntheticBold ? std::max(1, RoundPixels(em / 24)) : 0;
    m.tmAveCharWidth = std::max(1, RoundPixels(avgUnits * scaleX)) + boldStrength_;
    m.tmMaxCharWidth = std::max(1, RoundPixels(face_->max_advance_width * scaleX)) + boldStrength_;
    // Reports the requested weight, with the same default and limits as MatchFace, even if the
    // face found is lighter.
    m.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp(lf.lfWeight, 1, 1000);
    m.tmItalic = lf.lfItalic ? 1 : 0;
    m.tmUnderlined = lf.lfUnderline ? 1 : 0;
    m.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    m.tmCharSet = lf.lfCharSet;

    // Bars stay inside the cell.
    underlineThickness_ = std::max(1, RoundPixels(face_->underline_thickness * scale));
    // FreeType gives the centre of the underline with y pointing up. Negating it and subtracting
    // half the thickness gives the top edge, counted downward from the baseline.
    underlineOffset_ = RoundPixels(-face_->underline_position * scale - underlineThickness_ / 2.0);
    underlineOffset_ =
        std::clamp(underlineOffset_, 0, std::max(0, m.tmDescent - underlineThickness_));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        strikeThickness_ = std::max(1, RoundPixels(os2->yStrikeoutSize * scale));
        strikeOffset_ = -RoundPixels(os2->yStrikeoutPosition * scale);
    } else {
        strikeThickness_ = underlineThickness_;
        strikeOffset_ = -RoundPixels(em * 0.25);
    }
    // Offsets grow downward, so a strikeout runs from the top of the cell, -tmAscent, to the
    // baseline at 0.
    strikeOffset_ = std::clamp(strikeOffset_, -m.tmAscent, 0);
    return true;
}

std::int32_t FreeTypeFont::Advance(char32_t ch) const {
    std::lock_guard guard(lib_->Lock());
    const FT_UInt index = GlyphIndex(ch);
    const auto it = advances_.find(index);
    if (it != advances_.end()) return it->second;
    std::int32_t advance = 0;
    // The linear advance is in 16.16 pixels; adding half before the shift rounds it, so 7.5
    // becomes 8. A glyph that fails to load is cached with width 0 and not tried again.
    if (FT_Load_Glyph(face_, index, LoadFlags()) == 0)
        advance = static_cast<std::int32_t>((face_->glyph->linearHoriAdvance + 0x8000) >> 16) +
                  boldStrength_;
    advances_.emplace(index, advance);
    return advance;
}

// The lock is held through the sink call, so a sink must not call back into Advance or
// RenderGlyph: the mutex is not recursive.
void FreeTypeFont::RenderGlyph(char32_t ch, GlyphSink& sink) const {
    std::lock_guard guard(lib_->Lock());
    if (FT_Load_Glyph(face_, GlyphIndex(ch), LoadFlags()) != 0) return;
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (match_.syntheticItalic) {
            FT_Matrix shear{0x10000, kObliqueShear, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        // Strength is in 1/64 pixel and horizontal only, so glyphs widen by the amount Advance
        // adds and keep their height.
        if (boldStrength_ > 0) FT_Outline_EmboldenXY(&slot->outline, boldStrength_ * 64, 0);
    }
    const bool mono = LogFont().lfQuality == NONANTIALIASED_QUALITY;
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0 || !bitmap.buffer) return;

    Coverage c;
    c.left = slot->bitmap_left;
    c.top = slot->bitmap_top;
    c.width = static_cast<std::int32_t>(bitmap.width);
    c.rows = static_cast<std::int32_t>(bitmap.rows);
    const std::ptrdiff_t pitch = bitmap.pitch;
    // With a negative pitch the buffer starts at the bottom row. For 3 rows at pitch -4 the top
    // row is at buffer + 8, and stepping by the pitch then walks down the image.
    const std::uint8_t* first = bitmap.buffer + (pitch < 0 ? (c.rows - 1) * -pitch : 0);
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256) {
        c.pitch = pitch, c.pixels = first;
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // One-bit rows are widened to 0 or 255 per pixel so the sink sees a single format. Pixel
        // 10 is in byte 1 under mask 0x20, as the leftmost pixel is the high bit.
        scratch_.assign(static_cast<std::size_t>(c.width) * c.rows, 0);
        for (std::int32_t y = 0; y < c.rows; ++y)
            for (std::int32_t x = 0; x < c.width; ++x)
                if (first[y * pitch + x / 8] & (0x80 >> (x % 8))) scratch_[y * c.width + x] = 255;
        c.pitch = c.width, c.pixels = scratch_.data();
    } else {
        return;
    }
    // The pixels lie in the glyph slot or in scratch_, and the next glyph overwrites them, so the
    // sink must use them before it returns.
    sink.Glyph(c);
}

}  // namespace

std::shared_ptr<const Font> CreateFreeTypeFont(const LOGFONTA& logFont) {
    FaceMatch match;
    if (!MatchFace(logFont, match)) return nullptr;
    auto lib = Library::Get();
    if (!lib) return nullptr;
    FT_Face face = nullptr;
    {
        std::lock_guard guard(lib->Lock());
        if (FT_New_Face(lib->Handle(), match.path.c_str(), match.index, &face) != 0) return nullptr;
        if (!FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            return nullptr;
        }
    }
    auto font = std::make_shared<FreeTypeFont>(logFont, lib, face, match);
    {
        // The guard has its own block because dropping the font on failure runs its destructor,
        // which takes the same lock.
        std::lock_guard guard(lib->Lock());
        if (!font->Size()) return nullptr;
    }
    return font;
}

}  // namespace platform
