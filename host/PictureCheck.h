// What is wrong with a picture file the still could not decode, found by reading the file's own
// structure: its signature, where it is cut short against what its format says must follow,
// damaged tables and checksums, its size against the picture-size limit, and variants of the
// format the picture decoder does not read.
#pragma once

#include <string>

namespace zmhost {

// A sentence on the likely cause ("the JPEG file is cut short: ..."). When the structure shows
// nothing wrong, a description of what the file is, saying that its coded data must be damaged.
std::string PictureProblem(const std::string& path);

}  // namespace zmhost
