// JPEG files (baseline, progressive, grey, CMYK and YCCK) kept compressed and decoded when
// drawn, at the smallest DCT scale (1/8, 1/4, 1/2 or full) that still covers the drawing,
// so a large photo drawn small never costs a full-size decode. Loading decodes at 1/8 once,
// which checks the whole stream.
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Picture.h"
#include "platform/PictureDecoders.h"

namespace platform::pictures {
namespace {

constexpr int kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerApp14 = 0xEE;
constexpr int kMarkerRst0 = 0xD0, kMarkerRst7 = 0xD7, kMarkerTem = 0x01;
constexpr int kLargestDenominator = 8;

struct Markers {
    bool complete = false;  // the data reaches its end-of-image marker
    bool adobe = false;     // an Adobe segment: CMYK samples are stored inverted
};

// Walks the segments and the entropy-coded data between them. Inside entropy-coded data a
// 0xFF byte is followed by 0 (a stuffed byte) or a restart marker; anything else is a marker.
Markers ScanMarkers(Bytes b) {
    Markers m;
    const std::size_t n = b.size();
    auto at = [&](std::size_t i) { return unsigned(b[i]); };
    if (n < 4 || at(0) != 0xFF || at(1) != kMarkerSoi) return m;
    std::size_t i = 2;
    bool entropy = false;
    while (i + 1 < n) {
        if (entropy) {
            const void* ff = std::memchr(b.data() + i, 0xFF, n - i);
            if (!ff) return m;
            i = std::size_t(static_cast<const std::byte*>(ff) - b.data());
            if (i + 1 >= n) return m;
            const unsigned next = at(i + 1);
            if (next == 0 || next == 0xFF || (next >= kMarkerRst0 && next <= kMarkerRst7)) {
                i += next == 0xFF ? 1 : 2;
                continue;
            }
            entropy = false;
        }
        if (at(i) != 0xFF) return m;
        const unsigned marker = at(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == kMarkerEoi) {
            m.complete = true;
            return m;
        }
        if (marker == kMarkerTem || (marker >= kMarkerRst0 && marker <= kMarkerRst7)) {
            i += 2;
            continue;
        }
        if (i + 4 > n) return m;
        const std::size_t length = (std::size_t(at(i + 2)) << 8) | at(i + 3);
        if (length < 2 || i + 2 + length > n) return m;
        if (marker == kMarkerApp14 && length >= 7 && std::memcmp(b.data() + i + 4, "Adobe", 5) == 0)
            m.adobe = true;
        i += 2 + length;
        if (marker == kMarkerSos) entropy = true;
    }
    return m;
}

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

int Scaled(int dimension, int denominator) { return (dimension + denominator - 1) / denominator; }

class JpegSource final : public PictureSource {
public:
    JpegSource(std::vector<std::byte> data, int width, int height, int colourspace, bool adobe)
        : data_(std::move(data)), width_(width), height_(height), colourspace_(colourspace),
          adobe_(adobe) {}

    int Width() const noexcept override { return width_; }
    int Height() const noexcept override { return height_; }

    BitmapPtr Pixels(int minWidth, int minHeight, HRESULT* hr) noexcept override {
        int denominator = kLargestDenominator;
        while (denominator > 1 && (Scaled(width_, denominator) < minWidth ||
                                   Scaled(height_, denominator) < minHeight))
            denominator /= 2;
        if (cached_ && cachedDenominator_ <= denominator) {
            if (hr) *hr = S_OK;
            return cached_;
        }
        BitmapPtr bitmap;
        HRESULT result = Decode(denominator, &bitmap);
        if (hr) *hr = result;
        if (result != S_OK) return nullptr;
        // Keep only the latest decode: a larger one replaces a smaller one.
        cached_ = bitmap;
        cachedDenominator_ = denominator;
        return bitmap;
    }

    std::size_t KeptBytes() const noexcept override {
        std::size_t bytes = data_.capacity();
        if (cached_) bytes += std::size_t(cached_->surface.stride) * std::size_t(cached_->surface.height);
        return bytes;
    }

private:
    HRESULT Decode(int denominator, BitmapPtr* out) noexcept {
        const int w = Scaled(width_, denominator), h = Scaled(height_, denominator);
        HRESULT hr = CheckPictureSize(w, h);
        if (hr != S_OK) return hr;
        auto bitmap = gdi::MakeScreenBitmap(w, h);
        if (!bitmap) return E_OUTOFMEMORY;
        Decompressor tj;
        if (!tj.handle) return E_OUTOFMEMORY;
        const bool cmyk = colourspace_ == TJCS_CMYK || colourspace_ == TJCS_YCCK;
        auto* dst = reinterpret_cast<unsigned char*>(bitmap->surface.bits);
        // Warnings (a damaged but readable stream) still give pixels; fatal errors do not.
        if (tjDecompress2(tj.handle, reinterpret_cast<const unsigned char*>(data_.data()),
                          static_cast<unsigned long>(data_.size()), dst, w, int(bitmap->surface.stride), h,
                          cmyk ? TJPF_CMYK : TJPF_BGRX, TJFLAG_LIMITSCANS) != 0 &&
            tjGetErrorCode(tj.handle) != TJERR_WARNING)
            return CTL_E_INVALIDPICTURE;
        const gdi::Surface& s = bitmap->surface;
        for (int y = 0; y < s.height; ++y) {
            std::byte* p = s.Row(y);
            for (int x = 0; x < s.width; ++x, p += 4) {
                if (cmyk) {
                    unsigned c = unsigned(p[0]), m = unsigned(p[1]), yl = unsigned(p[2]), k = unsigned(p[3]);
                    if (!adobe_) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
                    // Stored as "ink absent" values: 255 is no ink.
                    StorePixel(p, (c * k + 127) / 255, (m * k + 127) / 255, (yl * k + 127) / 255);
                } else {
                    p[3] = std::byte(0);
                }
            }
        }
        *out = std::move(bitmap);
        return S_OK;
    }

    std::vector<std::byte> data_;
    int width_, height_, colourspace_;
    bool adobe_;
    BitmapPtr cached_;
    int cachedDenominator_ = 0;
};

}  // namespace

HRESULT MakeJpegSource(std::vector<std::byte>&& file, std::unique_ptr<PictureSource>* out) noexcept {
    try {
        const Markers markers = ScanMarkers(Bytes(file.data(), file.size()));
        if (!markers.complete) return CTL_E_INVALIDPICTURE;  // truncated or not a JPEG stream
        Decompressor tj;
        if (!tj.handle) return E_OUTOFMEMORY;
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(tj.handle, reinterpret_cast<const unsigned char*>(file.data()),
                                static_cast<unsigned long>(file.size()), &width, &height,
                                &subsampling, &colourspace) != 0)
            return CTL_E_INVALIDPICTURE;
        HRESULT hr = CheckPictureSize(width, height);
        if (hr != S_OK) return hr;
        file.shrink_to_fit();
        auto source = std::make_unique<JpegSource>(std::move(file), width, height, colourspace,
                                                    markers.adobe);
        // The smallest decode reads all the coded data, so a damaged stream is refused here
        // rather than when it is first drawn; a picture drawn small then draws from it.
        HRESULT decoded = S_OK;
        if (!source->Pixels(1, 1, &decoded)) return decoded;
        *out = std::move(source);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
