// The file-kind probe of a video file.
#include "video/VideoFileKind.h"

#include <array>
#include <cstring>

#include "platform/io/File.h"

namespace zm {

namespace {

struct Signature {
    std::array<std::uint8_t, 4> bytes;
    std::int32_t kind;
};

// "RIFF"; the two QuickTime atoms taken as they are; MPEG sequence header and pack start.
constexpr Signature kSignatures[] = {
    {{'R', 'I', 'F', 'F'}, VIDEO_TYPE_AVI},
    {{0x00, 0x00, 0x0B, 0x42}, VIDEO_TYPE_QUICKTIME},
    {{0x00, 0x00, 0x45, 0x60}, VIDEO_TYPE_QUICKTIME},
    {{0x00, 0x00, 0x01, 0xB3}, VIDEO_TYPE_MPEG},
    {{0x00, 0x00, 0x01, 0xBA}, VIDEO_TYPE_MPEG},
};

struct Extension {
    std::string_view pattern;
    std::int32_t kind;
};

// Tried in this order; the first whose pattern begins the extension wins.
constexpr Extension kExtensions[] = {
    {".mpg", VIDEO_TYPE_MPEG},     {".mpeg", VIDEO_TYPE_MPEG}, {".mov", VIDEO_TYPE_QUICKTIME},
    {".qt", VIDEO_TYPE_QUICKTIME}, {".avi", VIDEO_TYPE_AVI},
};

char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool BeginsWithNoCase(std::string_view text, std::string_view pattern) noexcept {
    if (text.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (Lower(text[i]) != pattern[i]) return false;
    return true;
}

}  // namespace

std::int32_t VideoKindFromSignature(std::span<const std::uint8_t, 4> head) noexcept {
    for (const auto& s : kSignatures)
        if (std::memcmp(head.data(), s.bytes.data(), 4) == 0) return s.kind;
    return VIDEO_TYPE_UNKNOWN;
}

std::int32_t VideoKindFromExtension(std::string_view path) noexcept {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return VIDEO_TYPE_UNKNOWN;
    const std::string_view ext = path.substr(dot);
    for (const auto& e : kExtensions)
        if (BeginsWithNoCase(ext, e.pattern)) return e.kind;
    return VIDEO_TYPE_UNKNOWN;
}

std::int32_t ProbeVideoFileKind(const std::string& path) noexcept {
    // Only a regular file is read: a FIFO or a device named as the media file is never waited on.
    platform::ReadOnlyFile file;
    std::uint8_t head[4];
    if (!file.Open(path.c_str()) || !file.Read(head, sizeof head)) return VIDEO_TYPE_UNKNOWN;
    const std::int32_t bySignature = VideoKindFromSignature(std::span<const std::uint8_t, 4>(head));
    if (bySignature != VIDEO_TYPE_UNKNOWN) return bySignature;
    return VideoKindFromExtension(path);
}

}  // namespace zm
