// Why an item failed, for zmhost's messages: the code's name and meaning, and the likely cause,
// found by looking at the item's file where the code alone says little (a picture the still
// could not decode, a WAV file the WAV segment refused, a video file the media reader could
// not open, a file that is gone).
#pragma once

#include <string>

#include "host/Items.h"

namespace zmhost {

std::string ExplainItemFailure(HRESULT hr, ItemKind kind, const std::string& path);

// "photo.jpg: SetMediaFilename failed: 0xB1000003 (...); likely cause: ...": the one line for
// an item that could not be made from a file.
std::string FileItemFailure(const std::string& path, ItemKind kind, const std::string& what,
                            HRESULT hr);

}  // namespace zmhost
