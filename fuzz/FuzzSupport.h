// What the fuzz targets share: the input as a file the library can open by path or descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "runtime/Text.h"

namespace zmfuzz {

// The bytes in an anonymous in-memory file, reachable by descriptor and by path.
class MemFile {
public:
    MemFile(const std::uint8_t* data, std::size_t size) {
        fd_ = ::memfd_create("zmfuzz", 0);
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::lseek(fd_, 0, SEEK_SET);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        wide_ = com::Utf8ToUtf16(path_);
    }
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The path as a zero-terminated UTF-16 string for setters.
    OLECHAR* widePath() { return wide_.data(); }

private:
    int fd_ = -1;
    std::string path_;
    std::u16string wide_;
};

}  // namespace zmfuzz
