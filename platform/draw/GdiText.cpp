// Font objects in the drawing handle table, and text on device contexts.
#include "platform/draw/GdiText.h"

#include <cstring>
#include <mutex>

#include "platform/draw/GdiObjects.h"

namespace platform {

namespace {

// Couples a handle-table entry to a shared, immutable Font, so whoever still holds the Font can go
// on using it after the handle is deleted.
struct FontObject final : gdi::Object {
    FontObject() noexcept : Object(gdi::Kind::Font) {}
    std::shared_ptr<const Font> font;
};

LOGFONTA StockRecord(int stockId) {
    LOGFONTA lf{};
    if (stockId == SYSTEM_FONT) {
        lf.lfHeight = 16;  // a 16-pixel cell, bold, as the system font has
        lf.lfWeight = FW_BOLD;
        // The record starts zero-filled, so copying the 6 letters without a terminator still
        // leaves the name zero-terminated.
        std::memcpy(lf.lfFaceName, "System", 6);
    } else {
        // 8 × 96 / 72 = 10.67, rounded to 11; the minus sign asks for character height rather than
        // cell height.
        lf.lfHeight = -11;  // 8 points at 96 dpi
        lf.lfWeight = FW_NORMAL;
        std::memcpy(lf.lfFaceName, "MS Shell Dlg", 12);
    }
    lf.lfCharSet = DEFAULT_CHARSET;
    return lf;
}

// Stock fonts are made on first use and again whenever the set of synthetic test fonts
// changes.
std::shared_ptr<const Font> StockFont(int stockId) {
    static std::mutex lock;
    static std::shared_ptr<const Font> cache[2];
    static std::uint64_t generation[2] = {0, 0};
    const int slot = stockId == SYSTEM_FONT ? 0 : 1;
    std::lock_guard guard(lock);
    // Read before the font is made: if the set changes meanwhile, the older number is stored and
    // the next call rebuilds. A null result is not kept either, since an empty slot is tried
    // again.
    const std::uint64_t now = SyntheticFontGeneration();
    if (!cache[slot] || generation[slot] != now) {
        cache[slot] = Font::Create(StockRecord(stockId));
        generation[slot] = now;
    }
    return cache[slot];
}

std::shared_ptr<const Font> FontOfObject(const std::shared_ptr<gdi::Object>& object) {
    if (!object || object->kind != gdi::Kind::Font) return nullptr;
    // Every font but a stock one is a FontObject.
    if (object->stock) return StockFont(object->stockId);
    return static_cast<const FontObject*>(object.get())->font;
}

}  // namespace

HFONT CreateFontIndirectA(const LOGFONTA* logFont) noexcept {
    if (!logFont) return HFONT();
    try {
        auto object = std::make_shared<FontObject>();
        object->font = Font::Create(*logFont);
        // Checked before Insert, so no handle ever refers to a FontObject without a font.
        if (!object->font) return HFONT();
        return HFONT(gdi::Insert(std::move(object)));
    } catch (...) {
        return HFONT();
    }
}

int GetFontObject(HGDIOBJ font, int size, void* out) noexcept {
    auto object = gdi::Lookup(font.value, gdi::Kind::Font);
    if (!object) return 0;
    try {
        std::shared_ptr<const Font> f = FontOfObject(object);
        // The fallback serves stock fonts whose face could not be made; they still report their
        // record.
        const LOGFONTA record = f ? f->LogFont() : StockRecord(object->stockId);
        if (!out) return static_cast<int>(sizeof record);
        if (size <= 0) return 0;
        // A short buffer gets a truncated record: size 28 yields everything before the face name.
        const int n = std::min<int>(size, sizeof record);
        std::memcpy(out, &record, n);
        return n;
    } catch (...) {
        return 0;
    }
}

std::shared_ptr<const Font> SelectedFont(HDC dc) noexcept {
    try {
        auto context = gdi::LookupDc(dc);
        return context ? FontOfObject(context->font) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

BOOL GetTextExtentPoint32A(HDC dc, std::string_view text, int characters, SIZE* size) noexcept {
    // A negative count must be refused here, because the cast to size_t below would turn -1 into a
    // huge count.
    if (!size || characters < 0) return 0;
    auto font = SelectedFont(dc);
    if (!font) return 0;
    const TextExtent e = font->Extent(text, static_cast<std::size_t>(characters));
    size->cx = e.cx;
    size->cy = e.cy;
    return 1;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) noexcept {
    if (!metrics) return 0;
    auto font = SelectedFont(dc);
    if (!font) return 0;
    *metrics = font->Metrics();
    return 1;
}

BOOL TextOutA(HDC dc, int x, int y, std::string_view text) noexcept {
    try {
        auto context = gdi::LookupDc(dc);
        if (!context) return 0;
        auto font = FontOfObject(context->font);
        if (!font) return 0;
        const gdi::Surface s = context->Target();
        // Tested after the font, so a context without a bitmap succeeds only if it has a usable
        // font.
        if (!s) return 1;
        PixelBuffer target;
        target.bits = reinterpret_cast<std::uint8_t*>(s.bits);
        target.width = s.width;
        target.height = s.height;
        target.stride = static_cast<std::ptrdiff_t>(s.stride);
        // 24 bits give 3 bytes, 32 bits give 4.
        target.bytesPerPixel = s.bitsPerPixel / 8;
        target.bottomUp = s.bottomUp;
        // The masks keep only the three colour bytes, so 0xFFFFFFFF draws as white. Any mode other
        // than TRANSPARENT counts as opaque.
        font->Draw(
            target, x, y, text, context->textColour & 0x00FFFFFF, context->bkColour & 0x00FFFFFF,
            context->bkMode == TRANSPARENT ? BackgroundMode::Transparent : BackgroundMode::Opaque);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace platform
