// The drawing objects behind the process's handle table, device contexts, bitmaps, brushes, fill
// and the device caps.
#include "platform/draw/Gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/draw/Dib.h"
#include "platform/draw/GdiObjects.h"
#include "platform/draw/GdiText.h"
#include "platform/ui/Window.h"
#include "runtime/DrawingHandles.h"

namespace platform {
namespace gdi {
namespace {

// What the table holds for an object of this copy: the runtime's header, then the object. Only
// a copy of the same layout ever looks past the header.
struct Holder final : ZmHandleObject {
    // The table's own share of the object. A context that has it selected holds another, so the
    // object can outlive its handle.
    std::shared_ptr<Object> object;
};

// Called through the header's release pointer, so the holder is freed by the module that allocated
// it, with its real type restored.
void ReleaseHolder(ZmHandleObject* header) { delete static_cast<Holder*>(header); }

// The layout the objects behind this copy's handles have: the version of the object types and
// what else decides their bytes (the compiler's object ABI, the standard library's build, the
// sizes themselves).
constexpr std::uint32_t kObjectLayoutVersion = 1;

// Hashes the eight bytes of value from the lowest up, xor first and then multiply, in the FNV-1a
// manner. Taking bytes by shifting makes the result independent of the machine's byte order.
constexpr std::uint32_t Mix(std::uint32_t hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        hash = (hash ^ std::uint32_t((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

// Two copies share objects only when these inputs agree in value and order. Sizes alone miss a
// change that swaps or reinterprets fields without growing the type, which is what the version
// number covers.
constexpr std::uint32_t ObjectLayout() {
    std::uint32_t h = 2166136261u;
    h = Mix(h, kObjectLayoutVersion);
    h = Mix(h, sizeof(Holder));
    h = Mix(h, sizeof(BitmapObject));
    h = Mix(h, sizeof(BrushObject));
    h = Mix(h, sizeof(DeviceContextObject));
    h = Mix(h, sizeof(std::shared_ptr<Object>));
#ifdef __GXX_ABI_VERSION
    h = Mix(h, __GXX_ABI_VERSION);
#endif
#ifdef _GLIBCXX_RELEASE
    h = Mix(h, _GLIBCXX_RELEASE);
    h = Mix(h, _GLIBCXX_USE_CXX11_ABI);
#endif
#ifdef _LIBCPP_VERSION
    h = Mix(h, _LIBCPP_VERSION);
#endif
#ifdef _GLIBCXX_DEBUG
    h = Mix(h, 0xDEB6);
#endif
    return h;
}

}  // namespace

std::uint32_t ObjectLayoutTag() noexcept { return ObjectLayout(); }

// Returns 0 for a null object or when no holder can be allocated. The kind and layout are copied
// into the header because Lookup passes both to the table to be matched before the holder is
// opened.
std::uint32_t Insert(std::shared_ptr<Object> object) noexcept {
    if (!object) return 0;
    auto* holder = new (std::nothrow) Holder;
    if (!holder) return 0;
    holder->kind = std::uint32_t(object->kind);
    holder->layout = ObjectLayout();
    holder->references = 1;
    holder->release = &ReleaseHolder;
    // Read now because object is empty once it has been moved into the holder, and the flag is
    // still needed for the insert.
    const bool stock = object->stock;
    // A context of another copy may hold the object after its handle is gone: the object, not
    // its handle, keeps this copy's module (whose code frees it) loaded.
    if (!stock && !object->locksModule) {
        // The flag makes the lock happen once per object, even if the same object is inserted
        // again.
        object->locksModule = true;
        com::LockModule();
    }
    holder->object = std::move(object);
    return ZmHandleInsert(holder, stock ? 1 : 0);
}

std::shared_ptr<Object> Lookup(std::uint32_t handle, Kind kind) noexcept {
    ZmHandleObject* header = ZmHandleLookup(handle, std::uint32_t(kind), ObjectLayout());
    if (!header) return nullptr;
    // The share is copied before the header is released, since that release may free the holder.
    // The caller's copy then keeps the object alive even if the handle is removed meanwhile.
    std::shared_ptr<Object> object = static_cast<Holder*>(header)->object;
    ZmHandleRelease(header);
    return object;
}

bool Remove(std::uint32_t handle) noexcept { return ZmHandleRemove(handle) != 0; }

// Makes a top-down 32-bit bitmap, or null for a non-positive size, one above the pixel limit, or
// lack of memory.
std::shared_ptr<BitmapObject> MakeScreenBitmap(int width, int height) noexcept {
    if (width <= 0 || height <= 0) return nullptr;
    // Both factors are widened first: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    if (std::uint64_t(width) * std::uint64_t(height) > MaxPicturePixels()) return nullptr;
    const std::int64_t stride = std::int64_t(width) * 4;
    auto bitmap = std::shared_ptr<BitmapObject>(new (std::nothrow) BitmapObject);
    if (!bitmap) return nullptr;
    // The trailing parentheses zero the array, so a new bitmap starts out black.
    bitmap->pixels.reset(new (std::nothrow) std::byte[std::size_t(stride * height)]());
    if (!bitmap->pixels) return nullptr;
    bitmap->surface = Surface{bitmap->pixels.get(), width, height, stride, 32, false};
    return bitmap;
}

}  // namespace gdi

namespace {

using namespace gdi;

// The brushes are indexed by their stock numbers, which GetStockObject uses directly as
// subscripts.
struct StockObjects {
    HGDIOBJ brushes[6];
    HGDIOBJ systemFont;
    HGDIOBJ guiFont;
    HBITMAP defaultBitmap;  // what a new memory context holds: 1 x 1
};

// May throw when memory runs out; MakeStock catches that and reports failure.
std::shared_ptr<Object> MakeStockBrush(int id, COLORREF colour, bool hollow) {
    auto brush = std::make_shared<BrushObject>();
    brush->colour = colour;
    brush->hollow = hollow;
    brush->stock = true;
    brush->stockId = id;
    return brush;
}

// The stock objects in the order of their handles in the process's stock set.
constexpr std::uint32_t kStockCount = 9;

// Fills the table's stock set: brushes in slots 0 to 5, the two fonts in 6 and 7, the 1 x 1 bitmap
// in 8. Stock() unpacks the same slots, so the two must change together.
BOOL MakeStock(std::uint32_t* handles, std::uint32_t count, void*) {
    if (count != kStockCount) return 0;
    try {
        const COLORREF colours[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                     RGB(64, 64, 64), RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i) handles[i] = Insert(MakeStockBrush(i, colours[i], false));
        handles[NULL_BRUSH] = Insert(MakeStockBrush(NULL_BRUSH, 0, true));
        auto font = [](int id) {
            // A stock font carries just its number here, with no logical font record attached at
            // this point.
            auto f = std::make_shared<Object>(Kind::Font);
            f->stock = true;
            f->stockId = id;
            return Insert(f);
        };
        handles[6] = font(SYSTEM_FONT);
        handles[7] = font(DEFAULT_GUI_FONT);
        auto bitmap = MakeScreenBitmap(1, 1);
        if (!bitmap) return 0;
        bitmap->stock = true;
        handles[8] = Insert(bitmap);
    } catch (...) {
        return 0;
    }
    // One null handle fails the whole set, so no caller gets a partly filled one.
    return std::all_of(handles, handles + kStockCount, [](std::uint32_t h) { return h != 0; });
}

// One set per process for every copy of this layout: a stock handle made in a module is the
// same one the host gets.
const StockObjects& Stock() {
    // The static is initialised once, even with several threads arriving together. If the set
    // cannot be made, the null handles stay for the life of the process and GetStockObject returns
    // null.
    static const StockObjects stock = [] {
        std::uint32_t handles[kStockCount] = {};
        StockObjects s{};
        if (!ZmHandleStockSet(ObjectLayout(), handles, kStockCount, &MakeStock, nullptr)) return s;
        for (int i = 0; i < 6; ++i) s.brushes[i] = {handles[i]};
        s.systemFont = {handles[6]};
        s.guiFont = {handles[7]};
        s.defaultBitmap = HBITMAP(handles[8]);
        return s;
    }();
    return stock;
}

// A context keeps both the object and its handle for each selection: the object for drawing, the
// handle to give back from SelectObject. The bitmap is set for memory contexts only.
HDC NewContext(bool memory, HWND window) noexcept {
    const StockObjects& stock = Stock();
    auto dc = std::shared_ptr<DeviceContextObject>(new (std::nothrow) DeviceContextObject);
    if (!dc) return HDC();
    dc->memory = memory;
    dc->window = window;
    dc->brush = Lookup(stock.brushes[WHITE_BRUSH].value, Kind::Brush);
    dc->brushHandle = stock.brushes[WHITE_BRUSH].value;
    dc->font = Lookup(stock.systemFont.value, Kind::Font);
    dc->fontHandle = stock.systemFont.value;
    if (memory) {
        dc->bitmap = LookupBitmap(stock.defaultBitmap);
        dc->bitmapHandle = stock.defaultBitmap.value;
    }
    return HDC(Insert(dc));
}

// Writes one pixel of colour into a surface row.
inline void PutPixel(std::byte* p, int bitsPerPixel, COLORREF c) {
    // Blue comes first in memory, while a COLORREF has red in its low byte, so the order is
    // reversed here.
    p[0] = std::byte(GetBValue(c));
    p[1] = std::byte(GetGValue(c));
    p[2] = std::byte(GetRValue(c));
    if (bitsPerPixel == 32) p[3] = std::byte(0);
}

// Clamps the rectangle in place and returns false when nothing is left. Right and bottom are
// exclusive: on a surface 10 wide, -5 to 20 becomes 0 to 10, and 12 to 20 becomes 12 to 10, which
// is empty.
bool ClipRect(const Surface& s, LONG& left, LONG& top, LONG& right, LONG& bottom) {
    left = std::max<LONG>(left, 0);
    top = std::max<LONG>(top, 0);
    right = std::min<LONG>(right, s.width);
    bottom = std::min<LONG>(bottom, s.height);
    return left < right && top < bottom;
}

}  // namespace

// A handle that is not a live window has no context; 0 is the screen.
HDC GetDC(HWND window) noexcept {
    if (window != 0 && !IsWindow(window)) return HDC();
    return NewContext(false, window);
}

// The window must be the one the context was obtained for, and memory contexts are refused; those
// go through DeleteDC.
int ReleaseDC(HWND window, HDC dc) noexcept {
    auto object = LookupDc(dc);
    if (!object || object->memory || object->window != window) return 0;
    return Remove(dc.value) ? 1 : 0;
}

// A null dc is accepted. Any other is checked for being live but contributes nothing to the new
// context.
HDC CreateCompatibleDC(HDC dc) noexcept {
    if (dc && !LookupDc(dc)) return HDC();
    return NewContext(true, 0);
}

BOOL DeleteDC(HDC dc) noexcept {
    auto object = LookupDc(dc);
    if (!object) return 0;
    // Clears the bitmap's mark, or it could neither be deleted nor selected into another context
    // after this one is gone. A stock bitmap is never marked, so the comparison skips it.
    if (object->bitmap && object->bitmap->selectedInto == dc.value)
        object->bitmap->selectedInto = 0;
    return Remove(dc.value) ? 1 : 0;
}

// The handle's kind is found by trying bitmap, brush and font in turn. Success returns the handle
// selected before, for the caller to put back later; a null result means nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept {
    auto context = LookupDc(dc);
    if (!context || !object) return HGDIOBJ();
    if (auto bitmap = LookupAs<BitmapObject>(object.value, Kind::Bitmap)) {
        if (!context->memory) return HGDIOBJ();
        // An ordinary bitmap can be in one context at a time. Stock bitmaps are exempt because
        // every new memory context starts with the same one.
        if (bitmap->selectedInto != 0 && bitmap->selectedInto != dc.value && !bitmap->stock)
            return HGDIOBJ();
        const HGDIOBJ previous{context->bitmapHandle};
        // The old mark is cleared before the new one is set. When a bitmap is selected again into
        // its own context, the reverse order would leave it unmarked and open to deletion.
        if (context->bitmap && context->bitmap->selectedInto == dc.value)
            context->bitmap->selectedInto = 0;
        if (!bitmap->stock) bitmap->selectedInto = dc.value;
        context->bitmap = std::move(bitmap);
        context->bitmapHandle = object.value;
        return previous;
    }
    // Brushes carry no selection mark, so one may sit in several contexts. Each context's share
    // keeps it usable even after DeleteObject removes the handle.
    if (auto brush = Lookup(object.value, Kind::Brush)) {
        const HGDIOBJ previous{context->brushHandle};
        context->brush = std::move(brush);
        context->brushHandle = object.value;
        return previous;
    }
    if (auto font = Lookup(object.value, Kind::Font)) {
        const HGDIOBJ previous{context->fontHandle};
        context->font = std::move(font);
        context->fontHandle = object.value;
        return previous;
    }
    return HGDIOBJ();
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) noexcept {
    auto context = LookupDc(dc);
    if (!context) return HGDIOBJ();
    switch (kind) {
        case OBJ_BITMAP: return HGDIOBJ{context->bitmapHandle};
        case OBJ_BRUSH: return HGDIOBJ{context->brushHandle};
        case OBJ_FONT: return HGDIOBJ{context->fontHandle};
        default: return HGDIOBJ();
    }
}

HGDIOBJ GetStockObject(int which) noexcept {
    const StockObjects& stock = Stock();
    if (which >= WHITE_BRUSH && which <= NULL_BRUSH) return stock.brushes[which];
    if (which == SYSTEM_FONT) return stock.systemFont;
    if (which == DEFAULT_GUI_FONT) return stock.guiFont;
    return HGDIOBJ();
}

BOOL DeleteObject(HGDIOBJ object) noexcept {
    if (!object) return 0;
    // A bitmap selected into a context is not deleted (the caller must deselect it first).
    if (auto bitmap = LookupAs<BitmapObject>(object.value, Kind::Bitmap))
        if (bitmap->selectedInto != 0 && !bitmap->stock) return 0;
    // Device contexts are not in this list, so a context's handle gives 0 here and stays alive.
    for (Kind kind : {Kind::Bitmap, Kind::Brush, Kind::Font, Kind::Palette})
        if (Lookup(object.value, kind)) return Remove(object.value) ? 1 : 0;
    return 0;
}

// The result is 32-bit whatever surface dc draws on; dc is only checked for being live.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) noexcept {
    if (dc && !LookupDc(dc)) return HBITMAP();
    auto bitmap = MakeScreenBitmap(width, height);
    if (!bitmap) return HBITMAP();
    return HBITMAP(Insert(std::move(bitmap)));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset) noexcept {
    // Cleared before the checks, so the caller sees null after any failure.
    if (bits) *bits = nullptr;
    if (!info || section || offset != 0 || usage != DIB_RGB_COLORS) return HBITMAP();
    if (dc && !LookupDc(dc)) return HBITMAP();
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return HBITMAP();
    const bool rgb24 = h.biBitCount == 24 && h.biCompression == BI_RGB;
    bool rgb32 = h.biBitCount == 32 && h.biCompression == BI_RGB;
    if (h.biBitCount == 32 && h.biCompression == BI_BITFIELDS) {
        // The masks lie directly behind the first 40 header bytes, in the plain header as well as
        // the longer ones. Only the order that matches PutPixel and GetPixel is accepted.
        const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
        rgb32 = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    }
    if (!rgb24 && !rgb32) return HBITMAP();
    const std::int64_t width = h.biWidth;
    // Widened before the sign is dropped: a height of -2147483648 becomes 2147483648 without
    // overflow and is then refused by the range check below.
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return HBITMAP();
    if (std::uint64_t(width) * std::uint64_t(height) > MaxPicturePixels()) return HBITMAP();
    const std::int64_t stride = DibRowBytes(width, h.biBitCount);
    auto bitmap = std::shared_ptr<BitmapObject>(new (std::nothrow) BitmapObject);
    if (!bitmap) return HBITMAP();
    bitmap->pixels.reset(new (std::nothrow) std::byte[std::size_t(stride * height)]());
    if (!bitmap->pixels) return HBITMAP();
    bitmap->dibSection = true;
    // A positive height means the rows are stored bottom-up, a negative one top-down; the surface
    // records which.
    bitmap->surface = Surface{bitmap->pixels.get(), int(width),    int(height), stride,
                              int(h.biBitCount),    h.biHeight > 0};
    // Taken before the bitmap is moved away. The pixel block itself stays where it is, and it
    // belongs to the bitmap, so the caller must not free it.
    void* memory = bitmap->pixels.get();
    const HBITMAP handle(Insert(std::move(bitmap)));
    if (handle && bits) *bits = memory;
    return handle;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) noexcept {
    if (!header || usage != DIB_RGB_COLORS) return HBITMAP();
    if (dc && !LookupDc(dc)) return HBITMAP();
    const LONG width = header->biWidth;
    const LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // Without CBM_INIT the bits and info are ignored and the bitmap starts out black. With it, the
    // picture's size comes from info, not from header.
    if (!(init & CBM_INIT)) return CreateCompatibleBitmap(dc, width, height);
    if (!bits || !info) return HBITMAP();
    // The colour table follows the header in the info block; its pixel data is elsewhere, so
    // no length is known for it: the decoder trusts the header's own sizes here, as the
    // platform call does.
    auto image = pictures::DecodeDib(info, bits);
    if (!image) return HBITMAP();
    return HBITMAP(Insert(std::move(image)));
}

HBITMAP CreateBitmapFromPackedDib(const void* dib, std::size_t length) noexcept {
    if (!dib) return HBITMAP();
    auto image = pictures::DecodePackedDib(
        std::span<const std::byte>(static_cast<const std::byte*>(dib), length));
    if (!image) return HBITMAP();
    return HBITMAP(Insert(std::move(image)));
}

// Fonts are answered by the text code. For a bitmap the buffer must hold a whole BITMAP, otherwise
// the result is 0 and nothing is written; brushes also give 0.
int GetObject(HGDIOBJ object, int size, void* out) noexcept {
    if (Lookup(object.value, Kind::Font)) return GetFontObject(object, size, out);
    auto bitmap = LookupAs<BitmapObject>(object.value, Kind::Bitmap);
    if (!bitmap || !out || size < int(sizeof(BITMAP))) return 0;
    const Surface& s = bitmap->surface;
    BITMAP b{};
    b.bmType = 0;
    b.bmWidth = s.width;
    b.bmHeight = s.height;
    b.bmWidthBytes = LONG(s.stride);
    b.bmPlanes = 1;
    b.bmBitsPixel = WORD(s.bitsPerPixel);
    // Only a DIB section exposes its pixel memory; for other bitmaps the pointer is null.
    b.bmBits = bitmap->dibSection ? s.bits : nullptr;
    std::memcpy(out, &b, sizeof b);
    return int(sizeof b);
}

HBRUSH CreateSolidBrush(COLORREF colour) noexcept {
    auto brush = std::shared_ptr<BrushObject>(new (std::nothrow) BrushObject);
    if (!brush) return HBRUSH();
    // The top byte of a COLORREF holds no colour, so it is dropped.
    brush->colour = colour & 0x00FFFFFF;
    return HBRUSH(Insert(std::move(brush)));
}

// Returns 0 only for a bad context, rectangle or brush. A hollow brush, a context without a
// surface and a rectangle wholly outside it count as success with nothing drawn.
int FillRect(HDC dc, const RECT* rect, HBRUSH brushHandle) noexcept {
    auto context = LookupDc(dc);
    auto brush = LookupAs<BrushObject>(brushHandle.value, Kind::Brush);
    if (!context || !rect || !brush) return 0;
    const Surface s = context->Target();
    if (!s || brush->hollow) return 1;
    LONG left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
    if (!ClipRect(s, left, top, right, bottom)) return 1;
    const int bytes = s.bitsPerPixel / 8;
    for (LONG y = top; y < bottom; ++y) {
        std::byte* row = s.Row(y) + std::int64_t(left) * bytes;
        for (LONG x = left; x < right; ++x, row += bytes)
            PutPixel(row, s.bitsPerPixel, brush->colour);
    }
    return 1;
}

// Returns the colour it replaces, so callers can restore it later.
COLORREF SetTextColor(HDC dc, COLORREF colour) noexcept {
    auto context = LookupDc(dc);
    if (!context) return CLR_INVALID;
    return std::exchange(context->textColour, colour & 0x00FFFFFF);
}
COLORREF GetTextColor(HDC dc) noexcept {
    auto context = LookupDc(dc);
    return context ? context->textColour : CLR_INVALID;
}
COLORREF SetBkColor(HDC dc, COLORREF colour) noexcept {
    auto context = LookupDc(dc);
    if (!context) return CLR_INVALID;
    return std::exchange(context->bkColour, colour & 0x00FFFFFF);
}
COLORREF GetBkColor(HDC dc) noexcept {
    auto context = LookupDc(dc);
    return context ? context->bkColour : CLR_INVALID;
}
int SetBkMode(HDC dc, int mode) noexcept {
    auto context = LookupDc(dc);
    // An unknown mode returns 0 and leaves the current one in place.
    if (!context || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(context->bkMode, mode);
}
int GetBkMode(HDC dc) noexcept {
    auto context = LookupDc(dc);
    return context ? context->bkMode : 0;
}

COLORREF GetPixel(HDC dc, int x, int y) noexcept {
    auto context = LookupDc(dc);
    if (!context) return CLR_INVALID;
    const Surface s = context->Target();
    if (!s || x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
    const std::byte* p = s.Row(y) + std::int64_t(x) * (s.bitsPerPixel / 8);
    // Works for 24-bit and 32-bit surfaces alike, since both begin a pixel with blue, green, red.
    return RGB(BYTE(p[2]), BYTE(p[1]), BYTE(p[0]));
}

// Returns the colour as stored, without its top byte, rather than the pixel's previous colour.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) noexcept {
    auto context = LookupDc(dc);
    if (!context) return CLR_INVALID;
    const Surface s = context->Target();
    if (!s || x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
    PutPixel(s.Row(y) + std::int64_t(x) * (s.bitsPerPixel / 8), s.bitsPerPixel, colour);
    return colour & 0x00FFFFFF;
}

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int xSrc, int ySrc,
            DWORD rop) noexcept {
    auto to = LookupDc(dest);
    auto from = LookupDc(source);
    // Plain copying is the only raster operation, and negative extents are refused rather than
    // mirrored.
    if (!to || !from || rop != SRCCOPY || cx < 0 || cy < 0) return 0;
    const Surface d = to->Target();
    const Surface s = from->Target();
    if (!d || !s) return 1;
    // Clip the rectangle against both surfaces, moving both origins together.
    std::int64_t dx = x, dy = y, sx = xSrc, sy = ySrc, w = cx, h = cy;
    auto clip = [&](std::int64_t& a, std::int64_t& b, std::int64_t& len, std::int64_t limA,
                    std::int64_t limB) {
        // Cuts what lies before either origin, then what runs past either limit. With x = -3, xSrc
        // = 5, cx = 10, a target 100 wide and a source 10 wide, the shift is 3: the copy runs from
        // source column 8 to target column 0, 7 wide, then cut to 2.
        const std::int64_t shift = std::max<std::int64_t>({0, -a, -b});
        a += shift;
        b += shift;
        len -= shift;
        len = std::min({len, limA - a, limB - b});
    };
    clip(dx, sx, w, d.width, s.width);
    clip(dy, sy, h, d.height, s.height);
    if (w <= 0 || h <= 0) return 1;
    const int db = d.bitsPerPixel / 8, sb = s.bitsPerPixel / 8;
    // Within one bitmap, rows are copied in the order that never reads a row already written.
    const bool upward = from->bitmap == to->bitmap && s.Row(int(dy)) > s.Row(int(sy));
    for (std::int64_t k = 0; k < h; ++k) {
        const std::int64_t r = upward ? h - 1 - k : k;
        const std::byte* in = s.Row(int(sy + r)) + sx * sb;
        std::byte* out = d.Row(int(dy + r)) + dx * db;
        if (db == sb) {
            // Source and target may overlap within one row when scrolling sideways, which memcpy
            // does not allow. Equal depths copy the fourth byte too.
            std::memmove(out, in, std::size_t(w * db));
            continue;
        }
        // Depths differ here, so pixels go one by one; widening to 32 bits writes a zero fourth
        // byte.
        for (std::int64_t c = 0; c < w; ++c, in += sb, out += db) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (db == 4) out[3] = std::byte(0);
        }
    }
    return 1;
}

// The answers describe one fixed screen, so a memory context reports the same values as a
// window's. An unknown index gives 0, the same as a dead context.
int GetDeviceCaps(HDC dc, int index) noexcept {
    if (!LookupDc(dc)) return 0;
    switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY: return kScreenDpi;
        case HORZRES: return kScreenWidth;
        case VERTRES: return kScreenHeight;
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        default: return 0;
    }
}

// Multiplies in 64 bits and rounds halves away from zero: 7 x 1 / 2 gives (7 + 1) / 2 = 4, and -7
// gives -4. A result of -1 can also mean a zero denominator or overflow.
int MulDiv(int number, int numerator, int denominator) noexcept {
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // The division works on magnitudes, so adding half the divisor rounds both signs alike.
    const std::uint64_t p = product < 0 ? std::uint64_t(-product) : std::uint64_t(product);
    const std::uint64_t d =
        denominator < 0 ? std::uint64_t(-std::int64_t(denominator)) : std::uint64_t(denominator);
    const std::uint64_t q = (p + d / 2) / d;
    // The negative side reaches one further, because -2147483648 fits an int and 2147483648 does
    // not.
    if (negative ? q > 0x80000000ull : q > 0x7FFFFFFFull) return -1;
    return negative ? int(-std::int64_t(q)) : int(q);
}

std::size_t GdiLiveObjectCount() noexcept { return ZmHandleLiveCount(); }

}  // namespace platform
