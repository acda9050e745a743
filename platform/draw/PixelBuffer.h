// A plain pixel buffer: what text is drawn into and what the image writers read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A rectangle of 24-bit (blue, green, red) or 32-bit (blue, green, red, unused) pixels. Row 0
// is the top row unless bottomUp is set. The buffer is not owned.
struct PixelBuffer {
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next in memory
    std::int32_t bytesPerPixel = 3;
    bool bottomUp = false;
};

}  // namespace platform
