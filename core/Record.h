// Object records of the host's project file: the 280-byte header every persisting class
// writes, fixed-width payload fields, and the reads and writes on the host's file descriptor.
//
// Header layout (little-endian):
//   0  16  CLSID of the writing class (32-, 16-, 16-bit fields, then 8 bytes)
//   16  4  1
//   20  4  0
//   24 256 reserved, written as zero bytes
// String fields hold 8-bit (UTF-8) text followed by zero bytes up to the field's end; a text
// of the field's width has no terminating zero. Readers stop at the first zero or at the
// field's end, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvanMedia.h"
#include "core/RecordLayout.h"
#include "runtime/Com.h"

namespace zm::record {

// The layout hosts are given (core/RecordLayout.h), under the names the classes use.
inline constexpr std::size_t kHeaderSize = ZM_RECORD_HEADER_SIZE;
inline constexpr std::size_t kHeaderReservedOffset = ZM_RECORD_RESERVED_OFFSET;
inline constexpr std::int32_t kHeaderVersionMajor = ZM_RECORD_VERSION_MAJOR;
inline constexpr std::int32_t kHeaderVersionMinor = ZM_RECORD_VERSION_MINOR;

inline constexpr std::size_t kPathWidth = ZM_RECORD_PATH_WIDTH;
inline constexpr std::size_t kNameWidth = ZM_RECORD_NAME_WIDTH;

// Media-file payload of the audio, MPEG Layer-3 and still-image classes.
inline constexpr std::size_t kMediaFilePathOffset = ZM_MEDIA_FILE_PATH_OFFSET;
inline constexpr std::size_t kMediaFileNameOffset = ZM_MEDIA_FILE_NAME_OFFSET;
inline constexpr std::size_t kMediaFilePayloadSize = ZM_MEDIA_FILE_PAYLOAD_SIZE;

// A record built in memory, header first, every byte zero until a field is put; written to the
// file in one call. Offsets of the Put functions are relative to the payload. Building
// allocates and may throw std::bad_alloc.
class RecordBuilder {
public:
    RecordBuilder(REFCLSID clsid, std::size_t payloadSize);

    // Text cut to the field's width at a character boundary.
    void PutText(std::size_t offset, std::size_t width, std::string_view text);
    // A path is never saved cut: false, and nothing put, when it is longer than the field.
    [[nodiscard]] bool PutPath(std::size_t offset, std::size_t width, std::string_view path);
    void PutInt32(std::size_t offset, std::int32_t value);
    void PutDouble(std::size_t offset, double value);
    void PutBytes(std::size_t offset, std::span<const std::uint8_t> bytes);
    // Extends the payload by size zero bytes (the entries that follow a movie record) and
    // returns the offset of the first new byte.
    std::size_t Append(std::size_t size);

    std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }
    std::size_t PayloadSize() const noexcept { return bytes_.size() - kHeaderSize; }

    // Writes header and payload in one call; MEDIA_E_FILEIO when the file refuses any byte.
    HRESULT WriteTo(int fd) const noexcept;

private:
    // The payload field [offset, offset + width), or an empty span when it lies outside.
    std::span<std::uint8_t> Field(std::size_t offset, std::size_t width) noexcept;

    std::vector<std::uint8_t> bytes_;
};

// The 280 header bytes a class writes.
void PutHeader(std::span<std::uint8_t, kHeaderSize> header, REFCLSID clsid) noexcept;
// The CLSID of a header; false when its two version fields are not 1 and 0.
bool ParseHeader(std::span<const std::uint8_t, kHeaderSize> header, CLSID* clsid) noexcept;
// Reads a header at the file's position, as a host does before it creates the class.
HRESULT ReadHeader(int fd, CLSID* clsid) noexcept;

// Reads payload.size() bytes at the file's position; MEDIA_E_FILEIO on a failed or short read.
HRESULT ReadPayload(int fd, std::span<std::uint8_t> payload) noexcept;

// Field readers over a payload that was read; a field outside the payload reads as empty/0.
std::string GetText(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t width);
std::int32_t GetInt32(std::span<const std::uint8_t> payload, std::size_t offset) noexcept;
double GetDouble(std::span<const std::uint8_t> payload, std::size_t offset) noexcept;

// The existence test of a stored path: opened without reading and closed at once; an empty
// path, a path that cannot be opened and a directory all count as missing.
bool MediaFileExists(std::string_view path);

// Saves header + the 340-byte media-file payload. A path longer than its field writes nothing
// and gives MEDIA_E_FILEIO.
HRESULT SaveMediaFileRecord(int fd, REFCLSID clsid, std::string_view filename,
                            std::string_view name) noexcept;

// Reads the media-file payload, makes the existence test of its path (MEDIA_E_FILENOTFOUND,
// object untouched) and restores the object through SetMediaFilename then SetMediaName, so
// the saved name wins over the one derived from the path.
HRESULT LoadMediaFileRecord(int fd, IMediaObject* object) noexcept;

}  // namespace zm::record
