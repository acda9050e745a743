// Thumbnail scaling and the BMP layout handed to the picture decoder.
#include "video/ThumbnailBitmap.h"

#include <cstdlib>
#include <cstring>

#include "platform/io/ByteOrder.h"

namespace zm {

namespace {

// Turns one decoded frame into the bytes of a small 24-bit BMP. The frame's information header is
// read into a layout, the layout steers the sampling of pixels into a packed 3-byte buffer, and
// the same header, patched for the new size, goes in front. The header step writes only the first
// 54 bytes and leaves the pixels to the scaling, so both must be given the same width and height.
void Write32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Write16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Offsets in the bitmap information header.
constexpr std::size_t kHdrWidth = 4, kHdrHeight = 8, kHdrBitCount = 14, kHdrCompression = 16,
                      kHdrSizeImage = 20;
constexpr std::uint16_t kBmpFileType = 0x4D42;  // "BM"

}  // namespace

FrameLayout ReadFrameLayout(std::span<const std::uint8_t, kBitmapInfoHeaderBytes> h) noexcept {
    FrameLayout l;
    l.width = static_cast<std::int32_t>(platform::Le32(h.data() + kHdrWidth));
    // The cast keeps the sign: a stored 0xFFFFFF10 becomes -240, a top-down frame of 240 rows.
    l.height = static_cast<std::int32_t>(platform::Le32(h.data() + kHdrHeight));
    l.bitCount = platform::Le16(h.data() + kHdrBitCount);
    l.compression = platform::Le32(h.data() + kHdrCompression);
    l.sizeImage = platform::Le32(h.data() + kHdrSizeImage);
    return l;
}

bool ScaleFrameToThumbnail(std::span<const std::uint8_t> frame, const FrameLayout& layout,
                           int width, int height, std::span<std::uint8_t> out) noexcept {
    const int depth = layout.bitCount;
    if (depth != 16 && depth != 24 && depth != 32) return false;
    if (layout.width <= 0 || layout.height == 0 || width <= 0 || height <= 0) return false;
    if (out.size() < std::size_t(width) * std::size_t(height) * 3) return false;

    const std::size_t pixelBytes = std::size_t(depth) / 8;
    // Rounds up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, and (15 + 3) & ~3 gives 16.
    const std::size_t rowBytes = (pixelBytes * std::size_t(layout.width) + 3) & ~std::size_t(3);
    const bool topDown = layout.height < 0;
    // Widened before the absolute value is taken, since the lowest 32-bit height has no positive
    // counterpart in 32 bits.
    const std::int64_t frameRows = std::llabs(std::int64_t(layout.height));
    // 640 frame columns on 160 thumbnail columns give a step of 4, so columns 0, 4, 8 and so on
    // are taken. When enlarging, the step is below 1 and columns repeat.
    const float xStep = float(layout.width) / float(width);
    const float yStep = float(frameRows) / float(height);

    std::memset(out.data(), 0xFF, std::size_t(width) * std::size_t(height) * 3);
    std::uint8_t* dst = out.data();
    float sy = 0.0f;
    for (int r = 0; r < height; ++r, sy += yStep) {
        std::int64_t row = static_cast<std::int64_t>(sy);
        // Rounding in the repeated additions may carry sy up to the frame's end; the clamp then
        // takes the last row.
        if (row >= frameRows) row = frameRows - 1;
        // A top-down frame is read from its last row, so the thumbnail is bottom-up either way.
        const std::int64_t stored = topDown ? frameRows - 1 - row : row;
        const std::size_t rowStart = std::size_t(stored) * rowBytes;
        float sx = 0.0f;
        for (int c = 0; c < width; ++c, sx += xStep, dst += 3) {
            std::int64_t col = static_cast<std::int64_t>(sx);
            if (col >= layout.width) col = layout.width - 1;
            const std::size_t at = rowStart + std::size_t(col) * pixelBytes;
            // The loop header still advances sx and dst after a skipped pixel, so the pixels that
            // follow keep their places.
            if (at + pixelBytes > frame.size()) continue;
            const std::uint8_t* px = frame.data() + at;
            if (depth == 16) {
                const std::uint16_t v = platform::Le16(px);
                // The lowest field goes first because the output order is blue, green, red. A full
                // field of 31 becomes 248.
                dst[0] = static_cast<std::uint8_t>((v & 0x1F) << 3);
                dst[1] = static_cast<std::uint8_t>(((v >> 5) & 0x1F) << 3);
                dst[2] = static_cast<std::uint8_t>(((v >> 10) & 0x1F) << 3);
            } else {
                std::memcpy(dst, px, 3);
            }
        }
    }
    return true;
}

void WriteThumbnailBmpHeaders(std::span<const std::uint8_t, kBitmapInfoHeaderBytes> frameHeader,
                              int width, int height, std::span<std::uint8_t> block) noexcept {
    const std::uint32_t imageBytes = std::uint32_t(width) * std::uint32_t(height) * 3;
    std::uint8_t* p = block.data();
    Write16(p, kBmpFileType);
    // For 160 x 120 the pixels take 57600 bytes and the file size is 57654.
    Write32(p + 2, std::uint32_t(kThumbnailPixelOffset) + imageBytes);
    Write16(p + 6, 0);
    Write16(p + 8, 0);
    Write32(p + 10, std::uint32_t(kThumbnailPixelOffset));
    std::uint8_t* info = p + kBmpFileHeaderBytes;
    // The whole header is copied before single fields are rewritten; in the other order the copy
    // would undo them.
    std::memcpy(info, frameHeader.data(), kBitmapInfoHeaderBytes);
    Write32(info + kHdrWidth, std::uint32_t(width));
    Write32(info + kHdrHeight, std::uint32_t(height));
    Write16(info + kHdrBitCount, 24);
    Write32(info + kHdrSizeImage, imageBytes);
}

}  // namespace zm
