// The picture decoders behind OleLoadPicture, one file format per source file, and the
// picture sources a picture object draws from (a decoded bitmap, or a JPEG decoded on demand
// at the scale it is drawn). The DIB decoding they share lives with the drawing layer (Dib.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/draw/Dib.h"
#include "platform/draw/GdiObjects.h"
#include "platform/picture/Picture.h"
#include "runtime/Com.h"

namespace platform::pictures {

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

// Each decoder reads one whole file (the BMP decoder is the drawing layer's, with the DIBs).
// Failures: CTL_E_INVALIDPICTURE for unreadable data, E_OUTOFMEMORY above the pixel limit or when
// memory runs out.
HRESULT DecodeIco(Bytes file, BitmapPtr* out) noexcept;
HRESULT DecodeGif(Bytes file, BitmapPtr* out) noexcept;
HRESULT DecodePng(Bytes file, BitmapPtr* out) noexcept;
// A BMP file: decoded whole, or with an origin, when its pixel rows are uncompressed and large,
// a source that decodes them a band at a time from the file, reduced to the scale drawn.
HRESULT MakeBmpSource(Bytes file, const PictureFileOrigin* origin,
                      std::unique_ptr<PictureSource>* out) noexcept;
// The JPEG source keeps a copy of the file's bytes, or with an origin the means to read them
// again (see OleLoadPictureFromFile).
HRESULT MakeJpegSource(Bytes file, const PictureFileOrigin* origin,
                       std::unique_ptr<PictureSource>* out) noexcept;

}  // namespace platform::pictures
