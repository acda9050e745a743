// Icons to pixels, scaling, labels and PNG output on the host's side.
#include "host/Pictures.h"

#include <algorithm>
#include <cstring>

#include "host/HostSupport.h"
#include "platform/draw/Font.h"
#include "platform/picture/Picture.h"
#include "platform/writers/PngFile.h"
#include "platform/io/Stream.h"
#include "runtime/ComPtr.h"

namespace zmhost {

namespace {

// Pictures larger than this are not turned into pixels here.
constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 26;

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

Image::Image(int w, int h, std::uint32_t colour) : width(w), height(h) {
    bgr.resize(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = std::uint8_t(colour >> 16);
        bgr[i + 1] = std::uint8_t(colour >> 8);
        bgr[i + 2] = std::uint8_t(colour);
    }
}

bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image* out) {
    if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
    const std::uint32_t offBits = Le32(data + 10);
    const std::uint32_t headerSize = Le32(data + 14);
    if (headerSize < 40) return false;
    const std::int32_t width = std::int32_t(Le32(data + 18));
    const std::int32_t rawHeight = std::int32_t(Le32(data + 22));
    const int bits = Le16(data + 28);
    const std::uint32_t compression = Le32(data + 30);
    if ((bits != 24 && bits != 32) || compression != 0 || width <= 0 || rawHeight == 0 ||
        rawHeight == INT32_MIN)
        return false;
    const bool bottomUp = rawHeight > 0;
    const std::int64_t height = bottomUp ? rawHeight : -std::int64_t(rawHeight);
    if (std::int64_t(width) * height > kMaxImagePixels) return false;
    const std::uint64_t stride = ((std::uint64_t(width) * std::uint64_t(bits) + 31) / 32) * 4;
    if (offBits > size || stride * std::uint64_t(height) > size - offBits) return false;
    Image image(width, int(height));
    const int bytes = bits / 8;
    for (int y = 0; y < image.height; ++y) {
        const std::int64_t memoryRow = bottomUp ? image.height - 1 - y : y;
        const std::uint8_t* src = data + offBits + std::uint64_t(memoryRow) * stride;
        std::uint8_t* dst = image.Row(y);
        for (int x = 0; x < width; ++x, src += bytes, dst += 3) std::memcpy(dst, src, 3);
    }
    *out = std::move(image);
    return true;
}

HRESULT PictureToImage(IUnknown* picture, Image* out) {
    if (!picture) return E_POINTER;
    com::ComPtr<IPicture> pic;
    HRESULT hr = picture->QueryInterface(IID_IPicture, pic.put_void());
    if (hr != S_OK) return hr;
    com::ComPtr<IStream> stream;
    if ((hr = platform::CreateStreamOnHGlobal(0, 1, stream.put())) != S_OK) return hr;
    LONG written = 0;
    if ((hr = pic->SaveAsFile(stream.get(), 1, &written)) != S_OK) return hr;
    platform::HGLOBAL block = 0;
    if ((hr = platform::GetHGlobalFromStream(stream.get(), &block)) != S_OK) return hr;
    const auto* bytes = static_cast<const std::uint8_t*>(platform::GlobalLock(block));
    if (!bytes) return E_OUTOFMEMORY;
    const std::size_t size = std::size_t(platform::GlobalSize(block));
    const std::size_t used = written > 0 ? std::min(size, std::size_t(written)) : size;
    const bool ok = DecodeBmp(bytes, used, out);
    platform::GlobalUnlock(block);
    return ok ? S_OK : E_FAIL;
}

Image ScaleToFit(const Image& src, int maxWidth, int maxHeight, int maxScale) {
    if (src.width <= 0 || src.height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    double scale = std::min(double(maxWidth) / src.width, double(maxHeight) / src.height);
    scale = std::min(scale, double(std::max(maxScale, 1)));
    const int w = std::clamp(int(src.width * scale + 0.5), 1, maxWidth);
    const int h = std::clamp(int(src.height * scale + 0.5), 1, maxHeight);
    Image dst(w, h);
    for (int y = 0; y < h; ++y) {
        const int sy0 = int(std::int64_t(y) * src.height / h);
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
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((sum[c] + n / 2) / n);
        }
    }
    return dst;
}

void Blit(Image& dst, const Image& src, int x, int y) {
    for (int row = 0; row < src.height; ++row) {
        const int dy = y + row;
        if (dy < 0 || dy >= dst.height) continue;
        const int x0 = std::max(x, 0), x1 = std::min(x + src.width, dst.width);
        if (x0 >= x1) continue;
        std::memcpy(dst.Row(dy) + std::size_t(x0) * 3, src.Row(row) + std::size_t(x0 - x) * 3,
                    std::size_t(x1 - x0) * 3);
    }
}

void DrawLabel(Image& dst, int x, int y, const std::string& text, std::uint32_t colour, int height) {
    platform::LOGFONTA lf{};
    lf.lfHeight = -height;
    lf.lfWeight = platform::FW_NORMAL;
    lf.lfQuality = platform::ANTIALIASED_QUALITY;
    std::strncpy(lf.lfFaceName, "Arial", sizeof lf.lfFaceName - 1);
    const auto font = platform::Font::Create(lf);
    if (!font || dst.width <= 0) return;
    platform::PixelBuffer target;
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
