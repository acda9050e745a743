/*
 * Answers each of these ICO, GIF, PNG and JPEG requests with CTL_E_INVALIDPICTURE, reading no data
 * and leaving the output untouched.
 */
#include "platform/Picture.h"
#include "platform/PictureDecoders.h"
namespace platform::pictures {
HRESULT DecodeIco(Bytes, BitmapPtr*) noexcept { return CTL_E_INVALIDPICTURE; }
HRESULT DecodeGif(Bytes, BitmapPtr*) noexcept { return CTL_E_INVALIDPICTURE; }
HRESULT DecodePng(Bytes, BitmapPtr*) noexcept { return CTL_E_INVALIDPICTURE; }
HRESULT MakeJpegSource(Bytes, std::unique_ptr<PictureSource>*) noexcept { return CTL_E_INVALIDPICTURE; }
}
