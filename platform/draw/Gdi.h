// Drawing surfaces: device contexts, bitmaps (DIB sections and screen-compatible bitmaps),
// brushes, rectangle fill, text colour state and device caps, named after the platform calls
// the media classes make. Handles are 32-bit values from one process-wide table; a handle
// that was deleted or never existed is refused, never dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Com.h"

namespace platform {

using UINT = std::uint32_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
// Window handles are 32-bit values; 0 is "no window" (the screen).
using HWND = std::uint32_t;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE((c >> 16) & 0xFF); }

// ---- handles ---------------------------------------------------------------------------------

// Any drawing object (bitmap, brush, font, palette): what SelectObject and DeleteObject take.
struct HGDIOBJ {
    std::uint32_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(HGDIOBJ, HGDIOBJ) = default;
};

// A drawing object of one kind; converts to HGDIOBJ implicitly and back only explicitly.
template <class Kind>
struct GdiHandle {
    std::uint32_t value = 0;
    constexpr GdiHandle() noexcept = default;
    constexpr explicit GdiHandle(std::uint32_t v) noexcept : value(v) {}
    constexpr explicit GdiHandle(HGDIOBJ o) noexcept : value(o.value) {}
    constexpr operator HGDIOBJ() const noexcept { return {value}; }
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(GdiHandle, GdiHandle) = default;
};
using HBITMAP = GdiHandle<struct BitmapKind>;
using HBRUSH = GdiHandle<struct BrushKind>;
using HFONT = GdiHandle<struct FontKind>;
using HPALETTE = GdiHandle<struct PaletteKind>;

// A device context; not a drawing object (DeleteDC, not DeleteObject).
struct HDC {
    std::uint32_t value = 0;
    constexpr HDC() noexcept = default;
    constexpr explicit HDC(std::uint32_t v) noexcept : value(v) {}
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(HDC, HDC) = default;
};

// ---- byte layouts ----------------------------------------------------------------------------

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};

#pragma pack(push, 1)
// The 14-byte header of a BMP file.
struct BITMAPFILEHEADER {
    WORD bfType;   // "BM"
    DWORD bfSize;  // whole file
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;  // from the start of the file to the pixels
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// The 40-byte bitmap information header of a device-independent bitmap.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom row first; negative: top row first
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// What GetObject reports about a bitmap. bmBits is the first byte of the pixel memory (the
// bottom row of a bottom-up DIB section); null when the pixels are not addressable.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

constexpr WORD kBitmapFileType = 0x4D42;  // "BM" read as a little-endian word
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;

// Bytes of one DIB row: rows are padded to a multiple of 4 bytes. 0 when the width or depth
// is out of range. 64-bit, so a hostile width cannot wrap.
constexpr std::int64_t DibRowBytes(std::int64_t width, int bitsPerPixel) {
    if (width < 0 || bitsPerPixel <= 0 || bitsPerPixel > 32) return 0;
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// ---- device contexts -------------------------------------------------------------------------

// The context of a window (0: the screen). Windows have no pixels of their own here: the
// context answers format and device caps and is the model for compatible contexts.
HDC GetDC(HWND window) noexcept;
int ReleaseDC(HWND window, HDC dc) noexcept;
// A memory context with the screen's format (dc 0: the screen); it draws into the bitmap
// selected into it.
HDC CreateCompatibleDC(HDC dc) noexcept;
BOOL DeleteDC(HDC dc) noexcept;

// Selects a bitmap (memory contexts only; a bitmap is selected into one context at a time),
// a brush or a font; returns the object it replaced, or 0 on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept;
// The object of a kind currently selected (OBJ_BITMAP, OBJ_BRUSH, OBJ_FONT).
HGDIOBJ GetCurrentObject(HDC dc, UINT kind) noexcept;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;

// Stock objects are never deleted (DeleteObject on one succeeds and does nothing).
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int which) noexcept;

BOOL DeleteObject(HGDIOBJ object) noexcept;

// ---- bitmaps ---------------------------------------------------------------------------------

// A bitmap in the screen's format (32 bits per pixel, blue-green-red-unused, top row first),
// zero-filled. 0 when the size is not positive or exceeds the picture pixel limit.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) noexcept;
// A DIB section: BI_RGB with 24 or 32 bits per pixel, or BI_BITFIELDS with 32 bits in the
// 8-8-8 layout; rows padded to 4 bytes, bottom-up unless the height is negative. *bits gets
// the pixel memory (owned by the bitmap), zero-filled. section must be 0.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset) noexcept;
// A bitmap in the screen's format from a device-independent bitmap (any depth the picture
// decoder reads: 1, 4, 8, 16, 24 or 32 bits, RLE, bit fields; colour table after the header
// as in a BMP file). init CBM_INIT copies the pixels; info may be the header's own block.
constexpr DWORD CBM_INIT = 4;
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) noexcept;
// A screen-format bitmap from a packed DIB (40-byte header, colour table, pixels) of the given
// length, as bitmap resources are stored. 0 when the block is malformed.
HBITMAP CreateBitmapFromPackedDib(const void* dib, std::size_t length) noexcept;

// Fills *out (size bytes, at least sizeof(BITMAP)) for a bitmap; for a font, its LOGFONTA (see
// GetFontObject). Returns the bytes written,
// 0 for anything else.
int GetObject(HGDIOBJ object, int size, void* out) noexcept;

// ---- brushes, fill and text state ------------------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF colour) noexcept;
// Fills [left, right) x [top, bottom) of the selected bitmap, clipped to it. Non-zero on
// success (also when nothing of the rectangle lies on the bitmap).
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
COLORREF SetTextColor(HDC dc, COLORREF colour) noexcept;  // returns the previous one
COLORREF GetTextColor(HDC dc) noexcept;
COLORREF SetBkColor(HDC dc, COLORREF colour) noexcept;
COLORREF GetBkColor(HDC dc) noexcept;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode) noexcept;  // returns the previous mode, 0 on failure
int GetBkMode(HDC dc) noexcept;

// Reads one pixel of the selected bitmap at (x, y), top row 0; CLR_INVALID outside it.
COLORREF GetPixel(HDC dc, int x, int y) noexcept;
// Writes one pixel; returns the colour written or CLR_INVALID outside the bitmap.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) noexcept;

// Copies a rectangle of the source context's bitmap into the destination's, 1:1, clipped to
// both (SRCCOPY only).
constexpr DWORD SRCCOPY = 0x00CC0020;
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int xSrc, int ySrc,
            DWORD rop) noexcept;

// ---- device caps and arithmetic --------------------------------------------------------------

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int kScreenDpi = 96;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
int GetDeviceCaps(HDC dc, int index) noexcept;

// number × numerator ÷ denominator with the exact 64-bit product, rounded to the nearest
// integer (halves away from zero); -1 when the denominator is 0 or the result does not fit.
int MulDiv(int number, int numerator, int denominator) noexcept;

// Live drawing objects and contexts (stock objects not counted): lets tests check that an
// operation releases what it made.
std::size_t GdiLiveObjectCount() noexcept;

}  // namespace platform
