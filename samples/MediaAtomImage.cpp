// The image atom: creation, copies and the nearest-neighbour stretch to 24 bits per pixel.
#include "samples/MediaAtomImage.h"

#include <algorithm>
#include <cstring>

#include "core/ResultCodes.h"
#include "platform/io/ByteOrder.h"
#include "runtime/ComPtr.h"
#include "runtime/Result.h"

namespace zm {

namespace {

constexpr int kStretchDepth = 24;
constexpr int kStretchPixelBytes = 3;

// width x height x depth / 8 in 64-bit with truncating division; false when the product
// overflows or the size is negative or larger than a 32-bit size can report.
bool ImageBytes(int width, int height, int depth, std::int64_t* size) noexcept {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(std::int64_t{width}, std::int64_t{height}, &product) ||
        __builtin_mul_overflow(product, std::int64_t{depth}, &product))
        return false;
    const std::int64_t bytes = product / 8;
    if (bytes < 0 || bytes > INT32_MAX) return false;
    *size = bytes;
    return true;
}

// A 16-bit pixel in the 5-5-5 layout (red in bits 14-10, green 9-5, blue 4-0) as blue, green,
// red bytes, each field shifted to the top of its byte; bit 15 is ignored.
void Convert555(const std::uint8_t* src, std::uint8_t* dest) noexcept {
    const unsigned v = platform::Le16(src);
    dest[0] = static_cast<std::uint8_t>((v << 3) & 0xF8);
    dest[1] = static_cast<std::uint8_t>((v >> 2) & 0xF8);
    dest[2] = static_cast<std::uint8_t>((v >> 7) & 0xF8);
}

}  // namespace

HRESULT CMediaAtomImage::GetMediaAtomType(GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = IID_IMediaAtomImage;
    return S_OK;
}

HRESULT CMediaAtomImage::CopySample(IUnknown* src) noexcept {
    com::ComPtr<IMediaAtomImage> image;
    RETURN_IF_NONZERO(com::QueryTo(src, &image));
    // A copy of itself is itself: nothing to do, and no buffer is read while it is replaced.
    if (image.get() == static_cast<IMediaAtomImage*>(this)) return S_OK;
    int width = 0, height = 0, depth = 0;
    RETURN_IF_NONZERO(image->GetImageInfo(&width, &height, &depth));
    com::ComPtr<IMediaAtom> atom;
    RETURN_IF_NONZERO(com::QueryTo(src, &atom));
    void* pixels = nullptr;
    LONG size = 0;
    double timeLength = 0.0;
    RETURN_IF_NONZERO(atom->GetBits(&pixels, &size, &timeLength));
    // Never read more than the source says its buffer holds.
    return Create(width, height, depth, pixels, std::max<LONG>(size, 0));
}

HRESULT CMediaAtomImage::GetSampleSize(LONG* size) noexcept {
    if (!size) return E_POINTER;
    *size = sampleSize_;
    return S_OK;
}

HRESULT CMediaAtomImage::GetBits(void** ptr, LONG* sampleSize, double* sampleTimeLen) noexcept {
    if (!ptr) return E_POINTER;
    *ptr = ptr_.data();
    if (sampleSize) *sampleSize = sampleSize_;
    if (sampleTimeLen) *sampleTimeLen = kImageSampleTimeLength;
    return S_OK;
}

HRESULT CMediaAtomImage::Clear() noexcept {
    if (!ptr_.empty()) std::memset(ptr_.data(), 0, ptr_.size());
    return S_OK;
}

HRESULT CMediaAtomImage::GetImageInfo(int* width, int* height, int* depth) noexcept {
    if (width) *width = width_;
    if (height) *height = height_;
    if (depth) *depth = depth_;
    return S_OK;
}

HRESULT CMediaAtomImage::CreateNewImage(int width, int height, int depth, void* data) noexcept {
    return Create(width, height, depth, data, INT32_MAX);
}

HRESULT CMediaAtomImage::Allocate(int width, int height, int depth, std::int64_t* size) noexcept {
    const bool sizeFits = ImageBytes(width, height, depth, size);
    if (width != width_ || height != height_ || depth != depth_ || ptr_.empty()) {
        width_ = width;
        height_ = height;
        depth_ = depth;
        ptr_.reset();
        if (!sizeFits) {
            sampleSize_ = 0;
            return MEDIA_E_OUTOFMEMORY;
        }
        sampleSize_ = static_cast<LONG>(*size);
        if (!ptr_.FreeAndAllocate(static_cast<std::size_t>(*size))) return MEDIA_E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMediaAtomImage::Create(int width, int height, int depth, const void* data,
                                std::int64_t dataLimit) noexcept {
    std::int64_t size = 0;
    RETURN_IF_NONZERO(Allocate(width, height, depth, &size));
    auto* bytes = ptr_.data();
    const std::size_t copy = data ? static_cast<std::size_t>(std::min(size, dataLimit)) : 0;
    // A caller may hand the atom its own buffer back; memmove keeps that well defined.
    if (copy > 0 && data != bytes) std::memmove(bytes, data, copy);
    std::memset(bytes + copy, 0, static_cast<std::size_t>(size) - copy);
    return S_OK;
}

HRESULT CMediaAtomImage::StretchCopyImage(int srcWidth, int srcHeight, int srcDepth, void* ptr,
                                          int destWidth, int destHeight, int) noexcept {
    // An empty or absent source, or one of a depth not read here, leaves the zero image: its
    // pixels cannot be addressed.
    if ((srcDepth != 16 && srcDepth != 24 && srcDepth != 32) || srcWidth <= 0 || srcHeight <= 0 ||
        !ptr || destWidth <= 0 || destHeight <= 0)
        return CreateNewImage(destWidth, destHeight, kStretchDepth, nullptr);
    // Every destination pixel is written below: the buffer is not cleared first.
    std::int64_t size = 0;
    RETURN_IF_NONZERO(Allocate(destWidth, destHeight, kStretchDepth, &size));
    // A source inside the atom's own buffer is cleared with it, as a fresh image is.
    const auto from = reinterpret_cast<std::uintptr_t>(ptr);
    const auto own = reinterpret_cast<std::uintptr_t>(ptr_.data());
    if (from >= own && from - own < std::uintptr_t(size)) {
        std::memset(ptr_.data(), 0, std::size_t(size));
        return S_OK;
    }

    // Steps are divided in double and held in single precision; positions accumulate them in
    // double, so the accumulated rounding decides the truncation at boundaries. Rounding of the
    // accumulated step can only push the last index out by one; it is held to the source's
    // edge rather than read past it.
    const float xStep = static_cast<float>(static_cast<double>(srcWidth) / destWidth);
    const float yStep = static_cast<float>(static_cast<double>(srcHeight) / destHeight);
    const std::int64_t srcRowBytes = std::int64_t{srcWidth} * srcDepth / 8;
    const std::int64_t srcPixelBytes = srcDepth / 8;
    try {
        if (columnsFrom_ != srcWidth || columnsTo_ != destWidth || columnsDepth_ != srcDepth ||
            columns_.size() != std::size_t(destWidth)) {
            columns_.resize(std::size_t(destWidth));
            double x = 0.0;
            for (int col = 0; col < destWidth; ++col) {
                columns_[std::size_t(col)] =
                    std::min<std::int64_t>(static_cast<std::int64_t>(x), srcWidth - 1) *
                    srcPixelBytes;
                x += xStep;
            }
            columnsFrom_ = srcWidth;
            columnsTo_ = destWidth;
            columnsDepth_ = srcDepth;
        }
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }

    const auto* src = static_cast<const std::uint8_t*>(ptr);
    auto* dest = ptr_.data();
    const std::size_t destRowBytes = std::size_t(destWidth) * kStretchPixelBytes;
    const std::int64_t* columns = columns_.data();
    std::int64_t lastRow = -1;
    double y = 0.0;
    for (int row = 0; row < destHeight; ++row, dest += destRowBytes) {
        const std::int64_t srcRow =
            std::min<std::int64_t>(static_cast<std::int64_t>(y), srcHeight - 1);
        y += yStep;
        if (srcRow == lastRow) {  // an enlarged row repeats the one above it
            std::memcpy(dest, dest - destRowBytes, destRowBytes);
            continue;
        }
        lastRow = srcRow;
        const std::uint8_t* srcLine = src + srcRow * srcRowBytes;
        if (srcDepth == 16) {
            for (int col = 0; col < destWidth; ++col)
                Convert555(srcLine + columns[col], dest + col * kStretchPixelBytes);
            continue;
        }
        std::uint8_t* out = dest;
        for (int col = 0; col < destWidth; ++col, out += kStretchPixelBytes) {
            const std::uint8_t* pixel = srcLine + columns[col];
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
        }
    }
    return S_OK;
}

}  // namespace zm
