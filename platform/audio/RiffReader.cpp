// Buffered chunk navigation over a POSIX file.
#include "platform/audio/RiffReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/io/ByteOrder.h"

namespace platform {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::uint64_t kHeaderBytes = 8;

constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFFu;
}  // namespace

RiffReader::~RiffReader() { Close(); }

bool RiffReader::Open(const std::string& path) {
    Close();
    // Opened without waiting: a FIFO or a device is refused below, never waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    try {
        buffer_.resize(kBufferBytes);
    } catch (...) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    pos_ = 0;
    bufferStart_ = 0;
    bufferFill_ = 0;
    return true;
}

void RiffReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = pos_ = bufferStart_ = 0;
    bufferFill_ = 0;
    bigEndian_ = false;
    rf64_ = ds64Seen_ = false;
    ds64Data_ = 0;
    std::vector<std::uint8_t>().swap(buffer_);
}

std::int64_t RiffReader::Read(std::span<std::uint8_t> out) {
    if (fd_ < 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        // Serve from the buffer when the position lies inside it.
        if (pos_ >= bufferStart_ && pos_ < bufferStart_ + bufferFill_) {
            const std::size_t at = static_cast<std::size_t>(pos_ - bufferStart_);
            const std::size_t n = std::min(bufferFill_ - at, out.size() - done);
            std::memcpy(out.data() + done, buffer_.data() + at, n);
            done += n;
            pos_ += n;
            continue;
        }
        if (pos_ >= fileSize_) break;
        const std::size_t want = out.size() - done;
        // Large reads go straight to the caller's memory; small ones refill the buffer.
        std::uint8_t* dst = want >= buffer_.size() ? out.data() + done : buffer_.data();
        const std::size_t cap = want >= buffer_.size() ? want : buffer_.size();
        ssize_t got;
        do {
            got = ::pread(fd_, dst, cap, static_cast<off_t>(pos_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        if (got == 0) break;
        if (dst == buffer_.data()) {
            bufferStart_ = pos_;
            bufferFill_ = static_cast<std::size_t>(got);
        } else {
            done += static_cast<std::size_t>(got);
            pos_ += static_cast<std::uint64_t>(got);
        }
    }
    return static_cast<std::int64_t>(done);
}

bool RiffReader::ReadExact(std::uint8_t* out, std::size_t n) {
    return Read({out, n}) == static_cast<std::int64_t>(n);
}

bool RiffReader::Seek(std::uint64_t position) {
    if (fd_ < 0 || position > fileSize_) return false;
    pos_ = position;
    return true;
}

int RiffReader::Descend(RiffChunk& chunk, const RiffChunk* parent, Find find) {
    if (fd_ < 0) return kRiffErrorChunkNotFound;
    const std::uint64_t limit = parent ? std::min(parent->End(), fileSize_) : fileSize_;
    const std::uint32_t wantId = find == Find::Riff ? kFourCCRiff : chunk.ckid;
    const std::uint32_t wantType = chunk.fccType;
    for (;;) {
        const std::uint64_t at = pos_;
        if (at > limit || limit - at < kHeaderBytes) return kRiffErrorChunkNotFound;
        std::uint8_t head[kHeaderBytes];
        if (!ReadExact(head, sizeof head)) return kRiffErrorChunkNotFound;
        RiffChunk found;
        found.ckid = Le32(head);
        if (!parent) {
            bigEndian_ = found.ckid == kFourCCRifx;
            rf64_ = found.ckid == kFourCCRf64 || found.ckid == kFourCCBw64;
            ds64Seen_ = false;
        }
        found.storedSize = bigEndian_ ? Be32(head + 4) : Le32(head + 4);
        found.dataOffset = at + kHeaderBytes;
        std::uint64_t size = found.storedSize;
        if (rf64_ && found.storedSize == kSizeInDs64) {
            // The outer chunk reaches the end of the file; the data chunk is as long as ds64
            // says (to the end of its parent when no ds64 chunk came first).
            if (!parent || (found.ckid == kFourCCData && !ds64Seen_))
                size = limit - found.dataOffset;
            else if (found.ckid == kFourCCData)
                size = ds64Data_;
        }
        found.declaredSize = size;
        found.cksize = std::min<std::uint64_t>(size, limit - found.dataOffset);
        if (rf64_ && parent && found.ckid == kFourCCDs64) {
            // Its riff size and data size, then the sample count and a table.
            std::uint8_t sizes[16];
            if (found.cksize >= sizeof sizes && ReadExact(sizes, sizeof sizes)) {
                ds64Data_ = Le64(sizes + 8);
                ds64Seen_ = true;
            }
            if (!Seek(found.dataOffset)) return kRiffErrorChunkNotFound;
        }
        const bool hasForm = found.ckid == kFourCCRiff || found.ckid == kFourCCRifx ||
                             found.ckid == kFourCCRf64 || found.ckid == kFourCCBw64 ||
                             found.ckid == kFourCCList;
        if (hasForm) {
            std::uint8_t type[4];
            if (found.cksize < 4 || !ReadExact(type, sizeof type)) return kRiffErrorChunkNotFound;
            found.fccType = Le32(type);
        }
        const bool idMatches = find == Find::Riff
                                   ? found.ckid == kFourCCRiff || found.ckid == kFourCCRifx ||
                                         found.ckid == kFourCCRf64 || found.ckid == kFourCCBw64
                                   : found.ckid == wantId;
        const bool match =
            find == Find::Next || (idMatches && (find != Find::Riff || found.fccType == wantType));
        if (match) {
            chunk = found;
            return 0;
        }
        // Skip the chunk and its pad byte; a chunk reaching the limit ends the search.
        const std::uint64_t next = found.End() + (found.declaredSize & 1u);
        if (next <= at || next >= limit) return kRiffErrorChunkNotFound;
        if (!Seek(next)) return kRiffErrorChunkNotFound;
    }
}

int RiffReader::Ascend(const RiffChunk& chunk) {
    std::uint64_t end = chunk.End();
    if (chunk.cksize == chunk.storedSize && (chunk.storedSize & 1u)) ++end;
    // A missing pad byte at the very end of the file is tolerated.
    if (end == fileSize_ + 1) end = fileSize_;
    return Seek(end) ? 0 : kRiffErrorCannotSeek;
}

}  // namespace platform
