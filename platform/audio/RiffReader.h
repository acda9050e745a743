// Reading RIFF files: descend into chunks, ascend out of them, read and seek, over a buffered
// file. Chunk sizes are held in 64 bits and cut to the end of the enclosing chunk. A file whose
// outer chunk is `RIFX` is the big-endian form: its chunk sizes (and the numbers inside its
// chunks) are stored most significant byte first. A file whose outer chunk is `RF64` (or `BW64`,
// the same layout) holds the
// true sizes of itself and of its `data` chunk, beyond 32 bits, in a `ds64` chunk; their 32-bit
// fields say 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Error numbers of chunk navigation, positive as the multimedia I/O layer reports them.
inline constexpr int kRiffErrorCannotSeek = 263;
inline constexpr int kRiffErrorChunkNotFound = 265;

constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kFourCCRiff = FourCC('R', 'I', 'F', 'F');
inline constexpr std::uint32_t kFourCCRifx = FourCC('R', 'I', 'F', 'X');
inline constexpr std::uint32_t kFourCCRf64 = FourCC('R', 'F', '6', '4');
inline constexpr std::uint32_t kFourCCBw64 = FourCC('B', 'W', '6', '4');
inline constexpr std::uint32_t kFourCCDs64 = FourCC('d', 's', '6', '4');
inline constexpr std::uint32_t kFourCCList = FourCC('L', 'I', 'S', 'T');
inline constexpr std::uint32_t kFourCCWave = FourCC('W', 'A', 'V', 'E');
inline constexpr std::uint32_t kFourCCFmt = FourCC('f', 'm', 't', ' ');
inline constexpr std::uint32_t kFourCCData = FourCC('d', 'a', 't', 'a');

// A chunk as found in the file: its identifier, its size (as stored, as declared, and as far as
// the enclosing chunk lets it reach), its form type for RIFF and LIST chunks, and the file offset
// of its data, just after the 8-byte header.
struct RiffChunk {
    std::uint32_t ckid = 0;
    std::uint32_t storedSize = 0;
    std::uint64_t declaredSize = 0;  // the stored size, or the ds64 chunk's for RF64
    std::uint64_t cksize = 0;
    std::uint32_t fccType = 0;
    std::uint64_t dataOffset = 0;

    std::uint64_t End() const { return dataOffset + cksize; }
};

class RiffReader {
public:
    enum class Find { Next, Chunk, Riff };

    RiffReader() = default;
    ~RiffReader();
    RiffReader(const RiffReader&) = delete;
    RiffReader& operator=(const RiffReader&) = delete;

    // Opens a file for reading; false when it cannot be opened (a directory cannot).
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t FileSize() const { return fileSize_; }

    // Reads a chunk header at the current position into chunk, or with Find::Chunk searches
    // from there for a chunk whose identifier is chunk.ckid (Find::Riff: a RIFF or RIFX chunk
    // whose form type is chunk.fccType), skipping other chunks in file order, inside parent
    // when given.
    // Leaves the position at the chunk's data (after the form type of RIFF and LIST chunks).
    // An outer chunk (no parent) read as `RIFX` sets the big-endian form for the file; one read
    // as anything else sets the little-endian form. Returns 0 or kRiffErrorChunkNotFound.
    int Descend(RiffChunk& chunk, const RiffChunk* parent, Find find);
    // Moves to the byte after the chunk (and its pad byte). Returns 0 or kRiffErrorCannotSeek.
    int Ascend(const RiffChunk& chunk);
    // Reads up to out.size() bytes at the current position; the count read, or -1 on error.
    std::int64_t Read(std::span<std::uint8_t> out);
    // Sets the absolute position; false when it lies beyond the end of the file.
    bool Seek(std::uint64_t position);
    std::uint64_t Tell() const { return pos_; }
    // True once the outer chunk read was `RIFX`: chunk sizes and stored numbers are big-endian.
    bool BigEndian() const { return bigEndian_; }

private:
    bool ReadExact(std::uint8_t* out, std::size_t n);

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint64_t pos_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferFill_ = 0;
    bool bigEndian_ = false;
    bool rf64_ = false;
    std::uint64_t ds64Data_ = 0;  // the data chunk's size from the ds64 chunk
    bool ds64Seen_ = false;
};

}  // namespace platform
