// The picture decoders behind OleLoadPicture, one file format per source file, and the
// picture sources a picture object draws from (a decoded bitmap, or a JPEG decoded on demand
// at the scale it is drawn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/draw/GdiObjects.h"
#include "runtime/Com.h"

namespace platform::pictures {

using Bytes = std::span<const std::byte>;
using BitmapPtr = std::shared_ptr<gdi::BitmapObject>;

// Something a picture can draw from.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual int Width() const noexcept = 0;
    virtual int Height() const noexcept = 0;
    // Pixels of the whole picture, at full size or reduced so that they still cover
    // minWidth x minHeight (a picture drawn small may be decoded small). Null on failure.
    virtual BitmapPtr Pixels(int minWidth, int minHeight, HRESULT* hr) noexcept = 0;
    // The full-size bitmap (decoded now if it was not); null on failure.
    BitmapPtr FullPixels(HRESULT* hr) noexcept { return Pixels(Width(), Height(), hr); }
    // Bytes this source keeps (pixels and compressed data), for memory figures.
    virtual std::size_t KeptBytes() const noexcept = 0;
};

// A source over one decoded bitmap.
std::unique_ptr<PictureSource> MakeBitmapSource(BitmapPtr bitmap) noexcept;

// Each decoder reads one whole file. Failures: CTL_E_INVALIDPICTURE for unreadable data,
// E_OUTOFMEMORY above the pixel limit or when memory runs out.
HRESULT DecodeBmp(Bytes file, BitmapPtr* out) noexcept;
HRESULT DecodeIco(Bytes file, BitmapPtr* out) noexcept;
HRESULT DecodeGif(Bytes file, BitmapPtr* out) noexcept;
HRESULT DecodePng(Bytes file, BitmapPtr* out) noexcept;
// The JPEG source keeps the file's bytes: it takes them over.
HRESULT MakeJpegSource(std::vector<std::byte>&& file, std::unique_ptr<PictureSource>* out) noexcept;

// A device-independent bitmap: header (with colour table or masks) and pixel bytes. infoBytes
// and pixelBytes bound what may be read; the header's fields are checked against them.
HRESULT DecodeDibParts(Bytes info, Bytes pixels, BitmapPtr* out) noexcept;
// A packed DIB: header, colour table and pixels in one block (a bitmap resource, an icon
// entry: there the height counts the mask too, a 32-bit pixel keeps its alpha in the fourth
// byte, and *pixelEnd gets the offset where the colour pixels end and the mask begins).
HRESULT DecodePackedDibBlock(Bytes dib, bool iconEntry, BitmapPtr* out,
                             std::size_t* pixelEnd) noexcept;
BitmapPtr DecodePackedDib(Bytes dib) noexcept;
// A DIB whose sizes the caller vouches for (the platform call that takes bare pointers).
BitmapPtr DecodeDib(const void* info, const void* bits) noexcept;

// Checks a picture size against the pixel limit: S_OK, CTL_E_INVALIDPICTURE for a
// non-positive size, E_OUTOFMEMORY above the limit.
HRESULT CheckPictureSize(std::int64_t width, std::int64_t height) noexcept;

// Writes opaque blue, green, red into a 32-bit screen-format pixel.
inline void StorePixel(std::byte* p, unsigned r, unsigned g, unsigned b) noexcept {
    p[0] = std::byte(b);
    p[1] = std::byte(g);
    p[2] = std::byte(r);
    p[3] = std::byte(0);
}
// Composes a pixel with alpha over black.
inline void StorePixelOverBlack(std::byte* p, unsigned r, unsigned g, unsigned b,
                                unsigned a) noexcept {
    StorePixel(p, (r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255);
}

}  // namespace platform::pictures
