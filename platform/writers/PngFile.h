// Writing a pixel buffer as a PNG file, for people to look at what was drawn.
#pragma once

#include <string>

#include "platform/draw/PixelBuffer.h"

namespace platform {

// Writes the buffer's pixels (upright, as they appear) as an 8-bit RGB PNG; false on any
// failure, with no partial file left behind.
bool WritePng(const std::string& path, const PixelBuffer& pixels);

}  // namespace platform
