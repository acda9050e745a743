// Object record header, fixed-width fields and record I/O.
#include "core/Record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/MediaString.h"
#include "core/ResultCodes.h"
#include "platform/io/File.h"
#include "runtime/Result.h"
#include "runtime/Text.h"

namespace zm::record {

namespace {

// Shifting fixes the byte order whatever the machine's own: 280 (0x118) in 4 bytes becomes 18 01
// 00 00. Bits above the requested bytes are dropped.
void StoreLe(std::uint8_t* out, std::uint64_t value, int bytes) noexcept {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t LoadLe(const std::uint8_t* in, int bytes) noexcept {
    std::uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift; as a plain int, the shifts of 32 and more
    // that an 8-byte field needs would be undefined.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

// Compares by subtraction because offset + width could wrap round and pass. With a total of 340
// and offset 260, width 80 fits (80 <= 80) and 81 does not.
bool FieldInside(std::size_t total, std::size_t offset, std::size_t width) noexcept {
    return offset <= total && width <= total - offset;
}

}  // namespace

// The buffer holds at least the header from here on, and Append only grows it, so the subtraction
// in PayloadSize cannot wrap.
RecordBuilder::RecordBuilder(REFCLSID clsid, std::size_t payloadSize)
    : bytes_(kHeaderSize + payloadSize, 0) {
    PutHeader(std::span<std::uint8_t, kHeaderSize>(bytes_.data(), kHeaderSize), clsid);
}

// The span points into bytes_, so it must not be kept across Append, whose resize may move the
// buffer.
std::span<std::uint8_t> RecordBuilder::Field(std::size_t offset, std::size_t width) noexcept {
    if (!FieldInside(PayloadSize(), offset, width)) return {};
    return std::span<std::uint8_t>(bytes_).subspan(kHeaderSize + offset, width);
}

void RecordBuilder::PutText(std::size_t offset, std::size_t width, std::string_view text) {
    std::span<std::uint8_t> field = Field(offset, width);
    // Cutting to field.size() rather than width means that a field outside the payload, which
    // comes back empty, takes no text.
    const std::string_view cut = com::Utf8Prefix(text, field.size());
    std::copy(cut.begin(), cut.end(), field.begin());
    // Clearing the rest matters when a field is put twice: a shorter text would otherwise keep the
    // tail of the longer one.
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(cut.size()), field.end(), 0);
}

bool RecordBuilder::PutPath(std::size_t offset, std::size_t width, std::string_view path) {
    // Both checks come before PutText, which would cut a long path without saying so. A path of
    // exactly width bytes is accepted and fills the field with no terminating zero.
    if (path.size() > width || Field(offset, width).size() != width) return false;
    PutText(offset, width, path);
    return true;
}

void RecordBuilder::PutInt32(std::size_t offset, std::int32_t value) {
    std::span<std::uint8_t> field = Field(offset, 4);
    // A value that does not fit inside the payload is skipped without any report to the caller.
    if (!field.empty()) StoreLe(field.data(), static_cast<std::uint32_t>(value), 4);
}

void RecordBuilder::PutDouble(std::size_t offset, double value) {
    std::span<std::uint8_t> field = Field(offset, 8);
    // The bit pattern is stored, not a converted number, so GetDouble gets back exactly the same
    // value.
    if (!field.empty()) StoreLe(field.data(), std::bit_cast<std::uint64_t>(value), 8);
}

void RecordBuilder::PutBytes(std::size_t offset, std::span<const std::uint8_t> bytes) {
    std::span<std::uint8_t> field = Field(offset, bytes.size());
    if (field.size() == bytes.size()) std::copy(bytes.begin(), bytes.end(), field.begin());
}

// The old payload size is the new entry's offset: adding 264 bytes to a payload of 1456 returns
// 1456, and the next call returns 1720.
std::size_t RecordBuilder::Append(std::size_t size) {
    const std::size_t offset = PayloadSize();
    bytes_.resize(bytes_.size() + size, 0);
    return offset;
}

HRESULT RecordBuilder::WriteTo(int fd) const noexcept {
    return platform::WriteFile(fd, bytes_.data(), bytes_.size()) ? S_OK : MEDIA_E_FILEIO;
}

void PutHeader(std::span<std::uint8_t, kHeaderSize> header, REFCLSID clsid) noexcept {
    std::fill(header.begin(), header.end(), 0);
    StoreLe(&header[0], clsid.Data1, 4);
    StoreLe(&header[4], clsid.Data2, 2);
    StoreLe(&header[6], clsid.Data3, 2);
    // Data4 is an array of single bytes, so it is copied in order; only the three integers before
    // it need a byte order.
    std::memcpy(&header[8], clsid.Data4, 8);
    StoreLe(&header[ZM_RECORD_VERSION_MAJOR_OFFSET],
            static_cast<std::uint32_t>(kHeaderVersionMajor), 4);
    StoreLe(&header[ZM_RECORD_VERSION_MINOR_OFFSET],
            static_cast<std::uint32_t>(kHeaderVersionMinor), 4);
}

bool ParseHeader(std::span<const std::uint8_t, kHeaderSize> header, CLSID* clsid) noexcept {
    // The versions are checked before anything is stored, so *clsid keeps its old value on false.
    // A null clsid just checks the versions.
    if (static_cast<std::int32_t>(LoadLe(&header[ZM_RECORD_VERSION_MAJOR_OFFSET], 4)) !=
            kHeaderVersionMajor ||
        static_cast<std::int32_t>(LoadLe(&header[ZM_RECORD_VERSION_MINOR_OFFSET], 4)) !=
            kHeaderVersionMinor)
        return false;
    if (clsid) {
        clsid->Data1 = static_cast<std::uint32_t>(LoadLe(&header[0], 4));
        clsid->Data2 = static_cast<std::uint16_t>(LoadLe(&header[4], 2));
        clsid->Data3 = static_cast<std::uint16_t>(LoadLe(&header[6], 2));
        std::memcpy(clsid->Data4, &header[8], 8);
    }
    return true;
}

HRESULT ReadHeader(int fd, CLSID* clsid) noexcept {
    std::uint8_t header[kHeaderSize];
    if (!platform::ReadFile(fd, header, sizeof header)) return MEDIA_E_FILEIO;
    // An unexpected version gives the same code as a failed read, so callers cannot tell the two
    // apart.
    return ParseHeader(header, clsid) ? S_OK : MEDIA_E_FILEIO;
}

HRESULT ReadPayload(int fd, std::span<std::uint8_t> payload) noexcept {
    return platform::ReadFile(fd, payload.data(), payload.size()) ? S_OK : MEDIA_E_FILEIO;
}

std::string GetText(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t width) {
    if (!FieldInside(payload.size(), offset, width)) return {};
    const std::uint8_t* begin = payload.data() + offset;
    // The search stops at the field's end, so a text that fills its field is returned whole and
    // the next field is never read.
    const std::uint8_t* end = std::find(begin, begin + width, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

std::int32_t GetInt32(std::span<const std::uint8_t> payload, std::size_t offset) noexcept {
    if (!FieldInside(payload.size(), offset, 4)) return 0;
    // Going through 32 unsigned bits restores the sign: FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(LoadLe(payload.data() + offset, 4)));
}

double GetDouble(std::span<const std::uint8_t> payload, std::size_t offset) noexcept {
    if (!FieldInside(payload.size(), offset, 8)) return 0.0;
    return std::bit_cast<double>(LoadLe(payload.data() + offset, 8));
}

bool MediaFileExists(std::string_view path) {
    // A path with a zero byte inside is refused because c_str() would end there and a different,
    // shorter path would be tested.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    return platform::FileExists(std::string(path).c_str());
}

HRESULT SaveMediaFileRecord(int fd, REFCLSID clsid, std::string_view filename,
                            std::string_view name) noexcept {
    // The function is noexcept, so an exception from building the record would end the process if
    // it were not turned into a code here.
    try {
        RecordBuilder record(clsid, kMediaFilePayloadSize);
        // The record is still only in memory here, so a refused path leaves the host's file as it
        // was.
        if (!record.PutPath(kMediaFilePathOffset, kPathWidth, filename)) return MEDIA_E_FILEIO;
        record.PutText(kMediaFileNameOffset, kNameWidth, name);
        return record.WriteTo(fd);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT LoadMediaFileRecord(int fd, IMediaObject* object) noexcept {
    if (!object) return E_POINTER;
    try {
        std::uint8_t payload[kMediaFilePayloadSize];
        RETURN_IF_NONZERO(ReadPayload(fd, payload));
        const std::string filename = GetText(payload, kMediaFilePathOffset, kPathWidth);
        const std::string name = GetText(payload, kMediaFileNameOffset, kNameWidth);
        if (!MediaFileExists(filename)) return MEDIA_E_FILENOTFOUND;
        TaskString wideFilename(filename);
        TaskString wideName(name);
        // Both strings are converted before the first setter runs, so running out of memory here
        // leaves the object unchanged.
        if (!wideFilename.text || !wideName.text) return MEDIA_E_OUTOFMEMORY;
        RETURN_IF_NONZERO(object->SetMediaFilename(wideFilename.text));
        return object->SetMediaName(wideName.text);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

}  // namespace zm::record
