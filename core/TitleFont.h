// What ITitleImage::CreateTitle takes: the font its fontInfo points at (pass the address of a
// ZmLogFont as a LONG_PTR; the same 60 bytes open a title's object record), the flags that say
// which arguments it takes and the alignments. The font is five 32-bit integers, eight single
// bytes and a 32-byte face name, packed, in this order.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t ZM_LF_FACESIZE = 32;

#pragma pack(push, 1)
struct ZmLogFont {
    std::int32_t lfHeight;  // negative: character height in pixels; positive: cell height
    std::int32_t lfWidth;   // 0: the face's own width
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;  // ZM_FW_NORMAL, ZM_FW_BOLD
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char lfFaceName[ZM_LF_FACESIZE];  // UTF-8, zero-terminated when shorter than the field
};
#pragma pack(pop)
static_assert(sizeof(ZmLogFont) == 60);
static_assert(offsetof(ZmLogFont, lfItalic) == 20);
static_assert(offsetof(ZmLogFont, lfFaceName) == 28);

inline constexpr std::int32_t ZM_FW_NORMAL = 400;
inline constexpr std::int32_t ZM_FW_BOLD = 700;

// ITitleImage::CreateTitle's flags: which of its arguments it takes.
inline constexpr int ZM_TITLE_SET_FONT = 1;
inline constexpr int ZM_TITLE_SET_FONT_COLOR = 2;
inline constexpr int ZM_TITLE_SET_BK_COLOR = 4;
inline constexpr int ZM_TITLE_SET_ALIGNMENT = 8;
inline constexpr int ZM_TITLE_SET_TEXT = 16;
inline constexpr int ZM_TITLE_SET_ALL = 31;

// ITitleImage::CreateTitle's alignment.
inline constexpr int ZM_TITLE_ALIGN_CENTER = 0;
inline constexpr int ZM_TITLE_ALIGN_LEFT = 1;
inline constexpr int ZM_TITLE_ALIGN_RIGHT = 2;
