// Fonts backed by a face file on this machine (private to the font code).
#pragma once

#include <memory>

#include "platform/draw/Font.h"

namespace platform {

// Matches the record's face and opens it; null when nothing usable is found.
std::shared_ptr<const Font> CreateFreeTypeFont(const LOGFONTA& logFont);

}  // namespace platform
