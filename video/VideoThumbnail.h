// The thumbnails of a video file: a key frame from the middle of an AVI file scaled to the
// icon size, or, for the large icon, the file's display name drawn by a title object.
#pragma once

#include <string>

#include "runtime/ComPtr.h"

namespace zm {

inline constexpr int kLargeThumbnailWidth = 80;
inline constexpr int kLargeThumbnailHeight = 60;
inline constexpr int kSmallThumbnailWidth = 40;
inline constexpr int kSmallThumbnailHeight = 30;

// Reads the first key frame at or after the middle of the file's first video stream,
// decompresses it when needed, scales it to width x height and hands the result, as a 24-bit
// BMP file in memory, to the picture decoder. True when the decoder was reached (picture then
// holds what it made), false on any earlier failure.
bool BuildVideoThumbnail(const std::string& path, int width, int height,
                         com::ComPtr<IUnknown>* picture) noexcept;

// Replaces picture by the title object's drawing of name: white "Times New Roman" text of
// height 48 on black, centred. Returns the first failure of creating or drawing the title.
HRESULT BuildNameThumbnail(const std::string& name, com::ComPtr<IUnknown>* picture) noexcept;

// Tells the user, in a message box, that no thumbnail could be made at all.
void ShowThumbnailMemoryMessage() noexcept;

}  // namespace zm
