// The 60-byte font description titles store in their records and the font code builds faces
// from: five 32-bit integers, eight single bytes, a 32-byte face name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t LF_FACESIZE = 32;

#pragma pack(push, 1)
struct LOGFONTA {
    std::int32_t lfHeight;  // negative: character height in pixels; positive: cell height
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;  // 400 normal, 700 bold
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];  // 8-bit text, zero-terminated when shorter than the field
};
#pragma pack(pop)
static_assert(sizeof(LOGFONTA) == 60);

}  // namespace platform
