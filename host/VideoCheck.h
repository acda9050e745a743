// What is wrong with a video file the media reader could not open, found by walking its
// top-level structure: the boxes of an MP4 or MOV file (a missing 'moov' index, a box cut
// short), the chunks of an AVI file, or first bytes that belong to no video format.
#pragma once

#include <string>

namespace zmhost {

// A sentence on the likely cause; empty when the structure shows nothing wrong.
std::string VideoProblem(const std::string& path);

}  // namespace zmhost
