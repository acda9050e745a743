// The object records the media objects write into a host's project file through
// IMediaObject::SaveToDisk and read back through LoadFromDisk: the header a host reads to learn
// which class to create, and the payload of each class, with the offset and width of every
// field. All numbers are little-endian; strings are UTF-8 in fixed-width fields, zero-filled
// to the field's end (a text of the field's width has no terminating zero).
//
// A host saves an item by calling SaveToDisk on its open file. To load one, it reads the
// ZM_RECORD_HEADER_SIZE header bytes itself, checks the two version fields, creates the class
// the header names (CoCreateInstance) and calls the new object's LoadFromDisk with the file
// positioned at the first payload byte. MediaObject and VideoSegment write no record at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Com.h"

// ---- the header -----------------------------------------------------------------------------

inline constexpr std::size_t ZM_RECORD_HEADER_SIZE = 280;
inline constexpr std::size_t ZM_RECORD_CLSID_OFFSET = 0;           // 16 bytes, a GUID's layout
inline constexpr std::size_t ZM_RECORD_VERSION_MAJOR_OFFSET = 16;  // 32-bit
inline constexpr std::size_t ZM_RECORD_VERSION_MINOR_OFFSET = 20;  // 32-bit
inline constexpr std::size_t ZM_RECORD_RESERVED_OFFSET = 24;
inline constexpr std::size_t ZM_RECORD_RESERVED_SIZE = 256;  // zero; read by nothing
inline constexpr std::int32_t ZM_RECORD_VERSION_MAJOR = 1;
inline constexpr std::int32_t ZM_RECORD_VERSION_MINOR = 0;

// The header as it lies in the file, for a little-endian host that reads it in one piece.
#pragma pack(push, 1)
struct ZmRecordHeader {
    CLSID clsid;  // the class that wrote the record, and that loads it
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    std::uint8_t reserved[ZM_RECORD_RESERVED_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(ZmRecordHeader) == ZM_RECORD_HEADER_SIZE);
static_assert(offsetof(ZmRecordHeader, clsid) == ZM_RECORD_CLSID_OFFSET);
static_assert(offsetof(ZmRecordHeader, versionMajor) == ZM_RECORD_VERSION_MAJOR_OFFSET);
static_assert(offsetof(ZmRecordHeader, versionMinor) == ZM_RECORD_VERSION_MINOR_OFFSET);
static_assert(offsetof(ZmRecordHeader, reserved) == ZM_RECORD_RESERVED_OFFSET);

// ---- the payloads (offsets from the first payload byte) -------------------------------------

inline constexpr std::size_t ZM_RECORD_PATH_WIDTH = 260;
inline constexpr std::size_t ZM_RECORD_NAME_WIDTH = 80;

// AudioSegment, MPEG3AudioSegment, StillImage: the media file and the display name.
inline constexpr std::size_t ZM_MEDIA_FILE_PAYLOAD_SIZE = 340;
inline constexpr std::size_t ZM_MEDIA_FILE_PATH_OFFSET = 0;    // ZM_RECORD_PATH_WIDTH
inline constexpr std::size_t ZM_MEDIA_FILE_NAME_OFFSET = 260;  // ZM_RECORD_NAME_WIDTH

// VideoFile: its name field is a path's width wide.
inline constexpr std::size_t ZM_VIDEO_FILE_PAYLOAD_SIZE = 600;
inline constexpr std::size_t ZM_VIDEO_FILE_PATH_OFFSET = 0;    // 260 bytes
inline constexpr std::size_t ZM_VIDEO_FILE_NAME_OFFSET = 260;  // 260 bytes
inline constexpr std::size_t ZM_VIDEO_FILE_NAME_WIDTH = 260;
inline constexpr std::size_t ZM_VIDEO_FILE_CAPTURE_DEVICE_OFFSET = 520;  // 80 bytes

// TitleImage. The background colour comes before the text colour.
inline constexpr std::size_t ZM_TITLE_PAYLOAD_SIZE = 1184;
inline constexpr std::size_t ZM_TITLE_FONT_OFFSET = 0;  // a ZmLogFont (core/TitleFont.h), 60 bytes
inline constexpr std::size_t ZM_TITLE_BK_COLOR_OFFSET = 60;    // 32-bit colour, 0x00BBGGRR
inline constexpr std::size_t ZM_TITLE_FONT_COLOR_OFFSET = 64;  // 32-bit colour, 0x00BBGGRR
inline constexpr std::size_t ZM_TITLE_TEXT_OFFSET = 68;
inline constexpr std::size_t ZM_TITLE_TEXT_WIDTH = 1024;
inline constexpr std::size_t ZM_TITLE_ALIGNMENT_OFFSET = 1092;  // 32-bit
inline constexpr std::size_t ZM_TITLE_DURATION_OFFSET = 1096;   // double, seconds
inline constexpr std::size_t ZM_TITLE_NAME_OFFSET = 1104;       // ZM_RECORD_NAME_WIDTH

// MovieFile: the movie record, then as many entries as its count field says, each of
// ZM_MOVIE_ENTRY_SIZE bytes.
inline constexpr std::size_t ZM_MOVIE_PAYLOAD_SIZE = 1456;
inline constexpr std::size_t ZM_MOVIE_LENGTH_OFFSET = 0;         // double, seconds
inline constexpr std::size_t ZM_MOVIE_THUMBNAIL_OFFSET = 8;      // ZM_RECORD_PATH_WIDTH
inline constexpr std::size_t ZM_MOVIE_NAME_OFFSET = 268;         // ZM_RECORD_NAME_WIDTH
inline constexpr std::size_t ZM_MOVIE_DESCRIPTION_OFFSET = 348;  // 1024 bytes
inline constexpr std::size_t ZM_MOVIE_DESCRIPTION_WIDTH = 1024;
inline constexpr std::size_t ZM_MOVIE_FILE_COUNT_OFFSET = 1372;      // 32-bit, 0 to 4
inline constexpr std::size_t ZM_MOVIE_CAPTURE_DEVICE_OFFSET = 1376;  // 80 bytes
inline constexpr std::size_t ZM_MOVIE_ENTRY_SIZE = 264;
inline constexpr std::size_t ZM_MOVIE_ENTRY_PATH_OFFSET = 0;        // ZM_RECORD_PATH_WIDTH
inline constexpr std::size_t ZM_MOVIE_ENTRY_ENCODING_OFFSET = 260;  // 32-bit
inline constexpr std::int32_t ZM_MOVIE_MAX_FILES = 4;
