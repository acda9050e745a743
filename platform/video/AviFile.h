// AVI file reading: the first video stream of a RIFF AVI file, its header and format, its
// key frames and one sample at a time, through the file's idx1 index or its OpenDML indexes
// (indx super index and ix## chunk indexes). Every size and offset read from the file is
// checked against the chunk that holds it and against the file, so a damaged or cut file
// gives an error code and never a read beyond a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/Com.h"

namespace platform {

// Failure codes of AVI reading, as the platform's AVI library numbers them.
inline constexpr HRESULT AVIERR_UNSUPPORTED = MakeHr(0x80044065);
inline constexpr HRESULT AVIERR_BADFORMAT = MakeHr(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = MakeHr(0x80044067);
inline constexpr HRESULT AVIERR_BADPARAM = MakeHr(0x8004406A);
inline constexpr HRESULT AVIERR_FILEREAD = MakeHr(0x8004406D);
inline constexpr HRESULT AVIERR_FILEOPEN = MakeHr(0x8004406F);
inline constexpr HRESULT AVIERR_NODATA = MakeHr(0x80044073);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeHr(0x80044074);

// A four-character code as it is stored: the first character in the low byte.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr DWORD streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');

// What AVIFileInfo reports: the main header of the file.
struct AviFileInfo {
    DWORD maxBytesPerSecond = 0;
    DWORD flags = 0;
    DWORD streams = 0;
    DWORD suggestedBufferSize = 0;
    DWORD width = 0;
    DWORD height = 0;
    DWORD totalFrames = 0;
};

// What AVIStreamInfo reports for a stream: its header, with the buffer size and length made
// consistent with the index (see AviFile::Open).
struct AviStreamInfo {
    DWORD type = 0;     // fccType: "vids"
    DWORD handler = 0;  // fccHandler: the codec's four-character code
    DWORD flags = 0;
    WORD priority = 0;
    WORD language = 0;
    DWORD initialFrames = 0;
    DWORD scale = 0;  // rate / scale = samples per second
    DWORD rate = 0;
    DWORD start = 0;   // first sample number
    DWORD length = 0;  // number of samples
    DWORD suggestedBufferSize = 0;
    DWORD quality = 0;
    DWORD sampleSize = 0;
    std::int16_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    std::string name;  // the strn chunk, if any
};

// AVIStreamFindSample's search for the next key frame at or after a position.
inline constexpr LONG FIND_NEXT = 0x0001;
inline constexpr LONG FIND_KEY = 0x0010;

class AviFile {
public:
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // AVIFileOpen + AVIFileGetStream("vids", 0): opens the file, reads its headers and the
    // index of its first video stream. AVIERR_FILEOPEN when the file cannot be opened,
    // AVIERR_BADFORMAT when it is not an AVI file or its headers are damaged, AVIERR_NODATA
    // when it has no video stream.
    static HRESULT Open(const std::string& path, std::unique_ptr<AviFile>* out) noexcept;

    const AviFileInfo& FileInfo() const noexcept { return fileInfo_; }
    const AviStreamInfo& StreamInfo() const noexcept { return info_; }

    // AVIStreamReadFormat: the stream format (a bitmap information header and what follows
    // it in the strf chunk). Copies min(buffer size, format size) bytes; *formatSize gets the
    // whole format's size. A null buffer only asks for the size.
    HRESULT ReadFormat(std::span<std::uint8_t> buffer, LONG* formatSize) const noexcept;
    std::span<const std::uint8_t> Format() const noexcept { return format_; }

    LONG Start() const noexcept { return static_cast<LONG>(info_.start); }    // AVIStreamStart
    LONG Length() const noexcept { return static_cast<LONG>(info_.length); }  // AVIStreamLength

    // AVIStreamFindSample(position, FIND_NEXT | FIND_KEY): the first key frame at or after
    // position, or -1 when there is none.
    LONG FindKeyFrame(LONG position) const noexcept;

    // AVIStreamRead of one sample into buffer. AVIERR_BUFFERTOOSMALL when the sample does not
    // fit (nothing is copied), AVIERR_BADPARAM for a sample outside the stream, AVIERR_FILEREAD
    // when the file cannot give its bytes. *bytesRead gets the sample's size.
    HRESULT Read(LONG sample, std::span<std::uint8_t> buffer, LONG* bytesRead) const noexcept;

    // Size in bytes of one sample (0 for a dropped frame); -1 outside the stream.
    std::int64_t SampleSize(LONG sample) const noexcept;
    bool IsKeyFrame(LONG sample) const noexcept;

    // One indexed chunk of the stream: where its data lies in the file.
    struct IndexEntry {
        std::uint64_t offset;  // of the chunk's data, past its 8-byte header
        std::uint32_t size;
        bool key;
    };

    // How the index was found: from OpenDML indexes, idx1, or a scan of the movi data.
    enum class IndexKind { OpenDml, Idx1, Scan };
    IndexKind Kind() const noexcept { return kind_; }

private:
    AviFile() = default;
    class Parser;
    friend class Parser;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    AviFileInfo fileInfo_;
    AviStreamInfo info_;
    std::vector<std::uint8_t> format_;
    std::vector<IndexEntry> index_;
    IndexKind kind_ = IndexKind::Scan;
};

}  // namespace platform
