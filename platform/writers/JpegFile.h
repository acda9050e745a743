// Writing a pixel buffer as a JPEG file, for sample media.
#pragma once

#include <string>

#include "platform/draw/PixelBuffer.h"

namespace platform {

// Writes the buffer's pixels (3 or 4 bytes each, blue first) as a baseline JPEG of the given
// quality (1-100); false on any failure, with no partial file left behind.
bool WriteJpeg(const std::string& path, const PixelBuffer& pixels, int quality = 90);

}  // namespace platform
