// BMP files. Most are decoded whole when loaded. A large uncompressed one read from a file is
// not: its pixels take as much memory as the file again, so the picture keeps the file's
// identity and a checksum of its rows and decodes them a band at a time, reduced to the scale
// drawn, reading the rows from the file each time a new scale is asked. Loading checks the
// headers and decodes an eighth-scale picture; once the file has changed or gone, that decode
// (or the latest larger one) is what the picture draws.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/io/File.h"
#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"

namespace platform::pictures {
namespace {

// Pixel rows of at least this many bytes are read in bands from their file.
constexpr std::uint64_t kBandedFrom = 64ull << 20;
constexpr int kLoadReduction = 8;
// Rows decoded at once, at most.
constexpr int kBandRows = 64;

// A checksum of one stored row, told apart from the same bytes at another row.
std::uint64_t RowChecksum(const std::byte* p, std::size_t n, std::uint64_t row) noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (row * 0xC2B2AE3D27D4EB4Full);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ std::uint64_t(p[i])) * 0xC4CEB9FE1A85EC53ull;
    return h;
}

class BmpBandSource final : public PictureSource {
public:
    BmpBandSource(const PictureFileOrigin& origin, std::vector<std::byte> head)
        : origin_(origin), head_(std::move(head)) {}

    HRESULT Open(Bytes file) noexcept {
        HRESULT hr = bands_.Open(Bytes(head_.data(), head_.size()), file.size());
        if (hr != S_OK) return hr;
        // The eighth-scale decode, from the bytes in hand, gives the checksum of every row.
        std::uint64_t sum = 0;
        hr = Reduce(
            kLoadReduction,
            [&](std::uint64_t offset, std::size_t size, Bytes* band) {
                *band = file.subspan(std::size_t(offset), size);
                return true;
            },
            &sum);
        checksum_ = sum;
        return hr;
    }

    int Width() const noexcept override { return bands_.Width(); }
    int Height() const noexcept override { return bands_.Height(); }

    BitmapPtr Pixels(int minWidth, int minHeight, HRESULT* hr) noexcept override {
        // The largest whole reduction that still covers the drawing.
        const int k = std::max(
            1, std::min(Width() / std::max(minWidth, 1), Height() / std::max(minHeight, 1)));
        if (cached_ && cachedReduction_ <= k) {
            if (hr) *hr = S_OK;
            return cached_;
        }
        if (!originLost_) {
            const HRESULT read = ReadAgain(k);
            if (read == S_OK || read == E_OUTOFMEMORY) {
                if (hr) *hr = read;
                return read == S_OK ? cached_ : nullptr;
            }
            originLost_ = true;
        }
        if (hr) *hr = cached_ ? S_OK : CTL_E_INVALIDPICTURE;
        return cached_;
    }

    std::size_t KeptBytes() const noexcept override {
        std::size_t bytes = head_.capacity();
        if (cached_)
            bytes += std::size_t(cached_->surface.stride) * std::size_t(cached_->surface.height);
        return bytes;
    }

private:
    // Decodes the picture reduced k times (each pixel the average of a k x k block, fewer at
    // the right and bottom edges), a band of rows at a time, from the bands fetch gives;
    // *sum gets the checksum of the rows read.
    template <class Fetch>
    HRESULT Reduce(int k, Fetch&& fetch, std::uint64_t* sum) noexcept {
        try {
            const int w = Width(), h = Height();
            const int ow = (w + k - 1) / k, oh = (h + k - 1) / k;
            HRESULT hr = CheckPictureSize(ow, oh);
            if (hr != S_OK) return hr;
            auto out = gdi::MakeScreenBitmap(ow, oh);
            // Bands of at most kBandRows rows, none across two rows of the result.
            auto band = gdi::MakeScreenBitmap(w, std::min(kBandRows, h));
            if (!out || !band) return E_OUTOFMEMORY;
            std::vector<std::uint64_t> sums(std::size_t(ow) * 3);
            std::uint64_t checksum = 0;
            for (int top = 0; top < h;) {
                const int blockEnd = k == 1 ? h : std::min(h, (top / k + 1) * k);
                const int rows = std::min(kBandRows, blockEnd - top);
                std::uint64_t offset = 0;
                std::size_t size = 0;
                bands_.Band(top, rows, &offset, &size);
                Bytes stored;
                if (!fetch(offset, size, &stored) || stored.size() != size)
                    return CTL_E_INVALIDPICTURE;
                const std::size_t stride = std::size_t(bands_.Stride());
                const std::uint64_t firstRow = (offset - bands_.PixelOffset()) / stride;
                for (std::size_t at = 0, r = 0; at < size; at += stride, ++r)
                    checksum +=
                        RowChecksum(stored.data() + at, std::min(stride, size - at), firstRow + r);
                if ((hr = bands_.Decode(stored, rows, band->surface)) != S_OK) return hr;
                if (k == 1) {
                    for (int r = 0; r < rows; ++r)
                        std::memcpy(out->surface.Row(top + r), band->surface.Row(r),
                                    std::size_t(w) * 4);
                    top += rows;
                    continue;
                }
                for (int r = 0; r < rows; ++r) {
                    const std::byte* p = band->surface.Row(r);
                    for (int x = 0; x < w; ++x, p += 4) {
                        std::uint64_t* acc = &sums[std::size_t(x / k) * 3];
                        acc[0] += unsigned(p[0]);
                        acc[1] += unsigned(p[1]);
                        acc[2] += unsigned(p[2]);
                    }
                }
                top += rows;
                if (top < blockEnd) continue;
                // A block of rows is complete: its averages make one row of the result.
                const std::uint64_t blockRows = std::uint64_t(blockEnd - (blockEnd - 1) / k * k);
                std::byte* row = out->surface.Row((blockEnd - 1) / k);
                for (int ox = 0; ox < ow; ++ox) {
                    const std::uint64_t n =
                        blockRows * std::uint64_t(std::min(w, (ox + 1) * k) - ox * k);
                    const std::uint64_t* acc = &sums[std::size_t(ox) * 3];
                    for (int c = 0; c < 3; ++c) row[ox * 4 + c] = std::byte((acc[c] + n / 2) / n);
                    row[ox * 4 + 3] = std::byte(0);
                }
                std::fill(sums.begin(), sums.end(), 0);
            }
            *sum = checksum;
            cached_ = std::move(out);
            cachedReduction_ = k;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Decodes from the file again, if it is still the one loaded: its identity, its headers
    // and the checksum of its rows. A new decode replaces the cached one only when it matched.
    HRESULT ReadAgain(int k) noexcept {
        try {
            ReadOnlyFile file;
            FileIdentity now;
            if (!file.Open(origin_.path.c_str()) || !file.Identity(&now) ||
                !(now == origin_.identity))
                return CTL_E_INVALIDPICTURE;
            std::vector<std::byte> head(head_.size());
            if (!file.Read(head.data(), head.size()) || head != head_) return CTL_E_INVALIDPICTURE;
            std::vector<std::byte> buffer;
            std::uint64_t at = head_.size();
            BitmapPtr before = cached_;
            const int reductionBefore = cachedReduction_;
            std::uint64_t sum = 0;
            HRESULT hr = Reduce(
                k,
                [&](std::uint64_t offset, std::size_t size, Bytes* band) {
                    buffer.resize(size);
                    if (offset != at && !file.SeekTo(offset)) return false;
                    if (!file.Read(buffer.data(), size)) return false;
                    at = offset + size;
                    *band = Bytes(buffer.data(), size);
                    return true;
                },
                &sum);
            if (hr == S_OK &&
                (sum != checksum_ || !file.Identity(&now) || !(now == origin_.identity)))
                hr = CTL_E_INVALIDPICTURE;
            if (hr != S_OK) {
                cached_ = std::move(before);
                cachedReduction_ = reductionBefore;
            }
            return hr;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    PictureFileOrigin origin_;
    std::vector<std::byte> head_;  // the file's bytes before its pixel rows
    BmpBands bands_;
    std::uint64_t checksum_ = 0;
    BitmapPtr cached_;
    int cachedReduction_ = 0;
    bool originLost_ = false;
};

}  // namespace

HRESULT MakeBmpSource(Bytes file, const PictureFileOrigin* origin,
                      std::unique_ptr<PictureSource>* out) noexcept {
    try {
        BmpBands bands;
        const bool banded = origin && bands.Open(file, file.size()) == S_OK &&
                            file.size() - bands.PixelOffset() >= kBandedFrom;
        if (!banded) {
            BitmapPtr bitmap;
            HRESULT hr = DecodeBmp(file, &bitmap);
            if (hr != S_OK) return hr;
            *out = MakeBitmapSource(std::move(bitmap));
            return *out ? S_OK : E_OUTOFMEMORY;
        }
        std::vector<std::byte> head(file.begin(),
                                    file.begin() + std::ptrdiff_t(bands.PixelOffset()));
        auto source = std::make_unique<BmpBandSource>(*origin, std::move(head));
        HRESULT hr = source->Open(file);
        if (hr == E_OUTOFMEMORY) return hr;
        if (hr != S_OK) return MakeBmpSource(file, nullptr, out);  // as a whole, then
        *out = std::move(source);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
