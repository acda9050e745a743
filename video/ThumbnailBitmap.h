// The pixel work of a video thumbnail: nearest-neighbour scaling of one decoded frame to the
// thumbnail size, and the in-memory 24-bit BMP file that carries the result to the picture
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zm {

inline constexpr std::size_t kBmpFileHeaderBytes = 14;
inline constexpr std::size_t kBitmapInfoHeaderBytes = 40;
inline constexpr std::size_t kThumbnailPixelOffset = kBmpFileHeaderBytes + kBitmapInfoHeaderBytes;

// Bytes of the BMP file of a W x H thumbnail: headers, then H unpadded rows of W 3-byte pixels.
constexpr std::size_t ThumbnailBmpBytes(int width, int height) {
    return kThumbnailPixelOffset + std::size_t(width) * std::size_t(height) * 3;
}

// The fields of a frame's 40-byte bitmap information header that the scaling needs.
struct FrameLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: the rows are stored top row first
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
};
FrameLayout ReadFrameLayout(std::span<const std::uint8_t, kBitmapInfoHeaderBytes> header) noexcept;

// Scales the frame into out (W x H x 3 bytes, bottom row first as the frame's own rows are)
// by nearest neighbour: the source column and row advance by frame size / thumbnail size,
// a single-precision step added once per pixel and per row and truncated. 16-bit pixels are
// 5-5-5 (red in bits 10-14) and widen to their fields shifted left by 3; 24- and 32-bit
// pixels give their first three bytes. Source rows are padded to 4 bytes. Pixels that would
// lie outside the frame bytes keep the 0xFF fill. Returns false for any other depth, or when
// the frame has no pixels.
bool ScaleFrameToThumbnail(std::span<const std::uint8_t> frame, const FrameLayout& layout,
                           int width, int height, std::span<std::uint8_t> out) noexcept;

// Writes the 14-byte file header and the frame's 40-byte header, rewritten for a W x H 24-bit
// image, into the first 54 bytes of block (which holds ThumbnailBmpBytes(W, H) bytes).
void WriteThumbnailBmpHeaders(std::span<const std::uint8_t, kBitmapInfoHeaderBytes> frameHeader,
                              int width, int height, std::span<std::uint8_t> block) noexcept;

}  // namespace zm
