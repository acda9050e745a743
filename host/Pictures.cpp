// Icons to pixels, scaling, labels and PNG output on the host's side.
#include "host/Pictures.h"

#include <algorithm>
#include <cstring>

#include "host/HostSupport.h"
#include "platform/draw/Font.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "platform/writers/PngFile.h"
#include "runtime/ComPtr.h"

namespace zmhost {

namespace {

// Pictures larger than this are not turned into pixels here.
constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 26;

// The picture, drawn by the picture service of this side of the module boundary: an item's
// picture lives in its module, which has drawing contexts of its own, so the picture crosses
// as the BMP file it saves and is read back here.
HRESULT LocalCopy(IUnknown* picture, com::ComPtr<IPicture>* local) {
    // A null picture is refused here because the QueryInterface call below goes straight through
    // the pointer.
    if (!picture) return E_POINTER;
    com::ComPtr<IPicture> pic;
    HRESULT hr = picture->QueryInterface(IID_IPicture, pic.put_void());
    if (hr != S_OK) return hr;
    com::ComPtr<IStream> stream;
    if ((hr = platform::CreateStreamOnHGlobal(0, 1, stream.put())) != S_OK) return hr;
    LONG written = 0;
    if ((hr = pic->SaveAsFile(stream.get(), 1, &written)) != S_OK) return hr;
    // Saving leaves the stream positioned after the BMP data, so it is rewound; otherwise the load
    // would start reading at the end.
    if ((hr = stream->Seek(0, STREAM_SEEK_SET, nullptr)) != S_OK) return hr;
    return platform::OleLoadPicture(stream.get(), written, 0, IID_IPicture, local->put_void());
}

}  // namespace

Image::Image(int w, int h, std::uint32_t colour) : width(w), height(h) {
    // The sizes are widened before multiplying so that a large picture does not overflow int.
    // Neither w nor h may be negative, as the cast would turn it into a huge count.
    bgr.resize(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        // Blue sits in bits 16 to 23 and is stored first: 0x00FF8000 becomes the bytes FF, 80, 00.
        bgr[i] = std::uint8_t(colour >> 16);
        bgr[i + 1] = std::uint8_t(colour >> 8);
        bgr[i + 2] = std::uint8_t(colour);
    }
}

HRESULT PictureToImage(IUnknown* picture, Image* out) {
    com::ComPtr<IPicture> pic;
    HRESULT hr = LocalCopy(picture, &pic);
    if (hr != S_OK) return hr;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    if ((hr = pic->get_Width(&hmWidth)) != S_OK || (hr = pic->get_Height(&hmHeight)) != S_OK)
        return hr;
    const int width = platform::HimetricToPixels(hmWidth);
    const int height = platform::HimetricToPixels(hmHeight);
    // The product is taken in 64 bits, since 65536 x 65536 would overflow int before the
    // comparison. 8192 x 8192 is exactly the limit and still passes.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxImagePixels) return E_FAIL;
    // The picture draws itself 1:1, upright, into a top-down 24-bit bitmap of its size.
    platform::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, the row order of Image, so the rows can be
    // copied below without flipping.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = platform::BI_RGB;
    const platform::HDC dc = platform::CreateCompatibleDC(platform::HDC());
    if (!dc) return E_OUTOFMEMORY;
    void* bits = nullptr;
    const platform::HBITMAP bitmap =
        platform::CreateDIBSection(dc, &info, platform::DIB_RGB_COLORS, &bits, nullptr, 0);
    // A null result stands for either failure, no bitmap or one that could not be selected, and
    // both skip the drawing.
    const platform::HGDIOBJ previous =
        bitmap ? platform::SelectObject(dc, bitmap) : platform::HGDIOBJ();
    if (!previous) {
        hr = E_OUTOFMEMORY;
    } else {
        // The source rectangle starts at hmHeight and runs by -hmHeight because a picture's own
        // vertical axis points up; with a positive extent from 0 it would come out upside down.
        hr = pic->Render(dc, 0, 0, width, height, 0, hmHeight, hmWidth, -hmHeight, nullptr);
        // The bitmap has to be out of the context before it is deleted below.
        platform::SelectObject(dc, previous);
    }
    // The pixels belong to the bitmap, so they are copied before DeleteObject. *out is replaced
    // only on success.
    if (hr == S_OK) {
        Image image(width, height);
        // Bitmap rows are padded to a multiple of 4 bytes and Image rows are not: at width 5 a row
        // holds 15 bytes but takes 16, hence the copy row by row.
        const std::size_t stride = std::size_t(platform::DibRowBytes(width, 24));
        for (int y = 0; y < height; ++y)
            std::memcpy(image.Row(y),
                        static_cast<const std::uint8_t*>(bits) + std::size_t(y) * stride,
                        std::size_t(width) * 3);
        *out = std::move(image);
    }
    if (bitmap) platform::DeleteObject(bitmap);
    platform::DeleteDC(dc);
    return hr;
}

Image ScaleToFit(const Image& src, int maxWidth, int maxHeight, int maxScale) {
    if (src.width <= 0 || src.height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    // The tighter side decides: 200 x 100 into 50 x 50 gives min(0.25, 0.5), so the result is 50 x
    // 25.
    double scale = std::min(double(maxWidth) / src.width, double(maxHeight) / src.height);
    // A maxScale below 1 counts as 1, so this cap limits enlarging but never forces a shrink.
    scale = std::min(scale, double(std::max(maxScale, 1)));
    // Rounded to nearest, then kept at 1 or more: 1000 x 1 into 100 x 100 has a height of 0.1,
    // which would otherwise vanish.
    const int w = std::clamp(int(src.width * scale + 0.5), 1, maxWidth);
    const int h = std::clamp(int(src.height * scale + 0.5), 1, maxHeight);
    Image dst(w, h);
    for (int y = 0; y < h; ++y) {
        // Output row y covers source rows sy0 up to but not including sy1. Going from 5 rows to 2,
        // these are 0-1 and 2-4, with no gap or overlap.
        const int sy0 = int(std::int64_t(y) * src.height / h);
        // When enlarging, both ends can fall on the same row; taking at least one keeps n below
        // from being zero.
        const int sy1 = std::max(sy0 + 1, int(std::int64_t(y + 1) * src.height / h));
        for (int x = 0; x < w; ++x) {
            const int sx0 = int(std::int64_t(x) * src.width / w);
            const int sx1 = std::max(sx0 + 1, int(std::int64_t(x + 1) * src.width / w));
            std::uint64_t sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = src.Row(sy) + std::size_t(sx0) * 3;
                for (int sx = sx0; sx < sx1; ++sx, p += 3)
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
            }
            const std::uint64_t n = std::uint64_t(sy1 - sy0) * std::uint64_t(sx1 - sx0);
            std::uint8_t* d = dst.Row(y) + std::size_t(x) * 3;
            // Adding n / 2 rounds to nearest: values 3 and 4 average to 4.
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((sum[c] + n / 2) / n);
        }
    }
    return dst;
}

void Blit(Image& dst, const Image& src, int x, int y) {
    for (int row = 0; row < src.height; ++row) {
        const int dy = y + row;
        if (dy < 0 || dy >= dst.height) continue;
        // At x = -2, a source 5 wide fills columns 0 to 2 of a wide enough dst from its own
        // columns 2 to 4; x0 - x is the part skipped.
        const int x0 = std::max(x, 0), x1 = std::min(x + src.width, dst.width);
        // Without this, a source wholly off to one side would give a negative width, which becomes
        // a huge size in memcpy.
        if (x0 >= x1) continue;
        std::memcpy(dst.Row(dy) + std::size_t(x0) * 3, src.Row(row) + std::size_t(x0 - x) * 3,
                    std::size_t(x1 - x0) * 3);
    }
}

void DrawLabel(Image& dst, int x, int y, const std::string& text, std::uint32_t colour,
               int height) {
    platform::LOGFONTA lf{};
    // A negative lfHeight asks for the height of the characters rather than of the whole line
    // cell.
    lf.lfHeight = -height;
    lf.lfWeight = platform::FW_NORMAL;
    lf.lfQuality = platform::ANTIALIASED_QUALITY;
    std::strncpy(lf.lfFaceName, "Arial", sizeof lf.lfFaceName - 1);
    const auto font = platform::Font::Create(lf);
    // Without a font the label is left out and dst stays as it was; the caller is not told.
    if (!font || dst.width <= 0) return;
    platform::PixelBuffer target;
    // The buffer borrows the pixels of dst, so the text is drawn straight into the image.
    target.bits = dst.bgr.data();
    target.width = dst.width;
    target.height = dst.height;
    target.stride = std::ptrdiff_t(dst.width) * 3;
    target.bytesPerPixel = 3;
    font->Draw(target, x, y, text, colour, 0, platform::BackgroundMode::Transparent);
}

bool SavePng(const std::string& path, const Image& image, std::string* error) {
    PendingOutput out;
    if (!out.Create(path, false, error)) return false;
    platform::PixelBuffer pixels;
    pixels.bits = const_cast<std::uint8_t*>(image.bgr.data());
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.stride = std::ptrdiff_t(image.width) * 3;
    pixels.bytesPerPixel = 3;
    if (!platform::WritePng(out.TempPath(), pixels)) {
        *error = path + ": cannot write the PNG file";
        return false;
    }
    return out.Commit(error);
}

}  // namespace zmhost
