// Device-independent bitmaps as the drawing layer reads them (the bitmap calls that take DIBs,
// bitmap resources, icon entries, BMP files), and the pixel limit every decoded picture obeys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/draw/GdiObjects.h"
#include "runtime/Com.h"

// "Invalid picture": the stream does not hold a picture the decoder reads (unknown format,
// truncated or corrupt data).
constexpr HRESULT CTL_E_INVALIDPICTURE = MakeHr(0x800A01E1);

namespace platform {

// The largest picture, in pixels, the decoder makes: $ZORVAN_MAX_PICTURE_PIXELS when set to a
// positive number, else 100 million.
std::uint64_t MaxPicturePixels() noexcept;
// Overrides the limit for this process (0 returns to the default rule).
void SetMaxPicturePixels(std::uint64_t pixels) noexcept;

}  // namespace platform

namespace platform::pictures {

using Bytes = std::span<const std::byte>;
using BitmapPtr = std::shared_ptr<gdi::BitmapObject>;

// A BMP file: file header, then a DIB. Failures: CTL_E_INVALIDPICTURE for unreadable data,
// E_OUTOFMEMORY above the pixel limit or when memory runs out.
HRESULT DecodeBmp(Bytes file, BitmapPtr* out) noexcept;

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

// An uncompressed BMP file read a band of rows at a time, for a picture too large to keep
// decoded whole beside its file.
class BmpBands {
public:
    BmpBands() noexcept;
    ~BmpBands();
    BmpBands(const BmpBands&) = delete;
    BmpBands& operator=(const BmpBands&) = delete;
    // Reads the headers at the start of a file of fileSize bytes as DecodeBmp does (head holds
    // at least the file and information headers and the colour table or masks). Fails also
    // for run-length coded pixels, which cannot be read in bands, and for pixel rows the file
    // does not hold in full.
    HRESULT Open(Bytes head, std::uint64_t fileSize) noexcept;
    int Width() const noexcept;
    int Height() const noexcept;
    // Where the pixel rows begin in the file, and the bytes from one row to the next.
    std::uint64_t PixelOffset() const noexcept;
    std::uint64_t Stride() const noexcept;
    // The bytes of the band of count rows from row top (counted from the top) in the file.
    void Band(int top, int count, std::uint64_t* offset, std::size_t* size) const noexcept;
    // Decodes a band's bytes into the first count rows of a 32-bit screen-format surface of
    // the picture's width.
    HRESULT Decode(Bytes stored, int count, const gdi::Surface& into) const noexcept;

private:
    struct Format;
    std::unique_ptr<Format> f_;
    std::uint64_t pixelOffset_ = 0, fileSize_ = 0;
};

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
