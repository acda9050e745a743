// The picture service: reference-counted picture objects (IPicture) made from a bitmap handle
// (OleCreatePictureIndirect) or decoded from a stream holding a BMP, ICO, GIF, JPEG or PNG
// file (OleLoadPicture), drawn scaled into a device context with Render.
#pragma once

#include <cstdint>
#include <string>

#include "platform/draw/Dib.h"
#include "platform/draw/Gdi.h"
#include "platform/io/File.h"
#include "platform/io/Stream.h"
#include "runtime/Com.h"

using OLE_HANDLE = std::uint32_t;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr SHORT PICTYPE_METAFILE = 2;
constexpr SHORT PICTYPE_ICON = 3;
constexpr SHORT PICTYPE_ENHMETAFILE = 4;

constexpr DWORD PICTURE_SCALABLE = 0x1;
constexpr DWORD PICTURE_TRANSPARENT = 0x2;

// Slot order of the component model's picture interface. Sizes and source positions are in
// HIMETRIC units (0.01 mm) at the screen's 96 dots per inch; the HIMETRIC y axis points up,
// so Render(dc, x, y, cx, cy, 0, height, width, -height, bounds) draws the picture upright.
struct IPicture : IUnknown {
    // The bitmap handle (HBITMAP value) the picture draws from; the picture keeps it.
    virtual HRESULT get_Handle(OLE_HANDLE* handle) noexcept = 0;
    virtual HRESULT get_hPal(OLE_HANDLE* palette) noexcept = 0;
    virtual HRESULT get_Type(SHORT* type) noexcept = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) noexcept = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) noexcept = 0;
    // Draws the source rectangle (xSrc, ySrc) + (cxSrc, cySrc) into the destination rectangle
    // (x, y) + (cx, cy) of the context's bitmap, clipped to that bitmap. Negative extents
    // mirror. 1:1 copies exactly, integer enlargements repeat pixels, reductions filter.
    // bounds is accepted and not needed for bitmaps.
    virtual HRESULT Render(platform::HDC dc, LONG x, LONG y, LONG cx, LONG cy,
                           OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc,
                           OLE_YSIZE_HIMETRIC cySrc, const platform::RECT* bounds) noexcept = 0;
    virtual HRESULT set_hPal(OLE_HANDLE palette) noexcept = 0;
    virtual HRESULT get_CurDC(platform::HDC* dc) noexcept = 0;
    virtual HRESULT SelectPicture(platform::HDC dcIn, platform::HDC* dcOut,
                                  OLE_HANDLE* bitmapOut) noexcept = 0;
    virtual HRESULT get_KeepOriginalFormat(BOOL* keep) noexcept = 0;
    virtual HRESULT put_KeepOriginalFormat(BOOL keep) noexcept = 0;
    virtual HRESULT PictureChanged() noexcept = 0;
    // Writes the picture as a 24-bit BMP file; *size (may be null) gets the bytes written.
    virtual HRESULT SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) noexcept = 0;
    virtual HRESULT get_Attributes(DWORD* attributes) noexcept = 0;
};

inline constexpr IID IID_IPicture = {
    0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace com {
COM_DECLARE_IID(IPicture, nullptr)
}  // namespace com

namespace platform {

// What OleCreatePictureIndirect wraps. The layout keeps the 20 bytes callers pass as
// cbSizeofstruct (handles are 32-bit values).
struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        struct {
            HBITMAP hbitmap;
            HPALETTE hpal;
        } bmp;
        struct {
            std::uint32_t hmeta;
            int xExt;
            int yExt;
        } wmf;
    };
};
static_assert(sizeof(PICTDESC) == 20);

// A picture of a bitmap (picType PICTYPE_BITMAP, no palette). With own the picture deletes
// the bitmap when it is destroyed; otherwise the caller keeps it alive as long as the picture.
HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own,
                                 void** picture) noexcept;

// Decodes size bytes of the stream from its current position (size <= 0: up to its end) into
// a picture. runMode is not used. Failures: E_POINTER, E_NOINTERFACE for an IID other than
// IPicture or IUnknown, CTL_E_INVALIDPICTURE for data that is not a readable picture,
// E_OUTOFMEMORY when the picture exceeds the pixel limit or memory runs out.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL runMode, REFIID riid,
                       void** picture) noexcept;

// HIMETRIC units of a pixel length at the screen resolution, and back (MulDiv rounding).
LONG PixelsToHimetric(LONG pixels) noexcept;
LONG HimetricToPixels(LONG himetric) noexcept;

}  // namespace platform

namespace platform {

// Where the bytes of a picture file came from: its path and the identity of the file as it
// was read (taken before and after the read, and equal).
struct PictureFileOrigin {
    std::string path;
    FileIdentity identity;
};

// OleLoadPicture of the bytes of that file. A JPEG picture then keeps not the compressed bytes
// but the origin and a checksum of the bytes: when it is drawn at a scale it has no decode
// for, it reads the file again, if the file still has that identity and checksum. A file that
// has changed or gone is not read: the picture draws from the decode it has, scaled.
HRESULT OleLoadPictureFromFile(IStream* stream, LONG size, const PictureFileOrigin& origin,
                               REFIID riid, void** picture) noexcept;

// Bytes a picture made here keeps for drawing (decoded pixels, compressed data): the memory
// figure of a picture. 0 for other objects.
std::size_t PictureKeptBytes(IPicture* picture) noexcept;
}  // namespace platform
