// The kind of a video file, recognised from its first four bytes or, failing that, from the
// extension of its path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zm {

inline constexpr std::int32_t VIDEO_TYPE_AVI = 0;
inline constexpr std::int32_t VIDEO_TYPE_QUICKTIME = 13;
inline constexpr std::int32_t VIDEO_TYPE_MPEG = 14;
inline constexpr std::int32_t VIDEO_TYPE_UNKNOWN = 23;

// The kind named by a file's first four bytes, in file order, or VIDEO_TYPE_UNKNOWN.
std::int32_t VideoKindFromSignature(std::span<const std::uint8_t, 4> head) noexcept;

// The kind named by the text from the path's last '.' to its end, compared case-insensitively
// over each pattern's length (".mpg2" counts as ".mpg"), or VIDEO_TYPE_UNKNOWN.
std::int32_t VideoKindFromExtension(std::string_view path) noexcept;

// Opens the file, reads its first four bytes and tries the signatures, then the extension. A
// file that cannot be opened or read gives VIDEO_TYPE_UNKNOWN without looking at the extension.
std::int32_t ProbeVideoFileKind(const std::string& path) noexcept;

}  // namespace zm
