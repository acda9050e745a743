// Icon files: the entry with the most pixels (then the deepest colour) is decoded, as a
// bitmap with its transparency mask or as an embedded PNG; transparent pixels are black.
#include <cstring>

#include "platform/io/ByteOrder.h"
#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"

namespace platform::pictures {
namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPng(Bytes b) { return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0; }

// Size and depth of an entry from its own header, which is more reliable than the directory.
bool Measure(Bytes b, std::uint64_t* pixels, int* depth) {
    if (IsPng(b)) {
        if (b.size() < 26) return false;  // signature, IHDR length and type, width, height, depth
        const std::uint32_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned colourType = unsigned(b[25]);
        *pixels = std::uint64_t(Be32(b.data() + 16)) * Be32(b.data() + 20);
        *depth = int(unsigned(b[24]) * (colourType < 7 ? channels[colourType] : 1));
        return true;
    }
    if (b.size() < 16 || Le32(b.data()) < 40) return false;
    const std::int64_t w = std::int32_t(Le32(b.data() + 4));
    const std::int64_t h = std::int32_t(Le32(b.data() + 8)) / 2;
    if (w <= 0 || h <= 0) return false;
    *pixels = std::uint64_t(w) * std::uint64_t(h);
    *depth = int(Le16(b.data() + 14));
    return true;
}

// Applies the 1-bit mask (bottom row first, rows padded to 4 bytes) or, for a 32-bit entry
// with alpha, the alpha channel; either way transparent pixels end up black.
HRESULT ApplyTransparency(Bytes entry, std::size_t maskAt, gdi::BitmapObject& bmp) {
    const gdi::Surface& s = bmp.surface;
    const int depth = int(Le16(entry.data() + 14));
    bool anyAlpha = false;
    if (depth == 32) {
        for (int y = 0; y < s.height && !anyAlpha; ++y) {
            const std::byte* p = s.Row(y);
            for (int x = 0; x < s.width; ++x)
                if (p[std::size_t(x) * 4 + 3] != std::byte(0)) {
                    anyAlpha = true;
                    break;
                }
        }
    }
    if (anyAlpha) {
        for (int y = 0; y < s.height; ++y) {
            std::byte* p = s.Row(y);
            for (int x = 0; x < s.width; ++x, p += 4)
                StorePixelOverBlack(p, unsigned(p[2]), unsigned(p[1]), unsigned(p[0]),
                                    unsigned(p[3]));
        }
        return S_OK;
    }
    const std::int64_t maskRow = DibRowBytes(s.width, 1);
    if (maskAt > entry.size() || std::uint64_t(maskRow) * s.height > entry.size() - maskAt)
        return CTL_E_INVALIDPICTURE;
    for (int r = 0; r < s.height; ++r) {
        const std::byte* m = entry.data() + maskAt + std::int64_t(r) * maskRow;
        std::byte* p = s.Row(s.height - 1 - r);
        for (int x = 0; x < s.width; ++x, p += 4) {
            if ((unsigned(m[x >> 3]) >> (7 - (x & 7))) & 1) StorePixel(p, 0, 0, 0);
            p[3] = std::byte(0);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT DecodeIco(Bytes file, BitmapPtr* out) noexcept {
    try {
        if (file.size() < kDirectoryBytes) return CTL_E_INVALIDPICTURE;
        const std::size_t count = Le16(file.data() + 4);
        if (count == 0 || kDirectoryBytes + count * kEntryBytes > file.size())
            return CTL_E_INVALIDPICTURE;
        Bytes best;
        std::uint64_t bestPixels = 0;
        int bestDepth = -1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::byte* e = file.data() + kDirectoryBytes + i * kEntryBytes;
            const std::uint32_t size = Le32(e + 8), offset = Le32(e + 12);
            if (offset > file.size() || size > file.size() - offset || size == 0)
                return CTL_E_INVALIDPICTURE;
            const Bytes entry = file.subspan(offset, size);
            std::uint64_t pixels = 0;
            int depth = 0;
            if (!Measure(entry, &pixels, &depth)) return CTL_E_INVALIDPICTURE;
            if (pixels > bestPixels || (pixels == bestPixels && depth > bestDepth)) {
                best = entry;
                bestPixels = pixels;
                bestDepth = depth;
            }
        }
        if (IsPng(best)) return DecodePng(best, out);
        BitmapPtr bmp;
        std::size_t maskAt = 0;
        HRESULT hr = DecodePackedDibBlock(best, true, &bmp, &maskAt);
        if (hr != S_OK) return hr;
        hr = ApplyTransparency(best, maskAt, *bmp);
        if (hr != S_OK) return hr;
        *out = std::move(bmp);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
