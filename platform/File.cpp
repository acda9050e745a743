// Descriptor reads and writes, retried across interruptions and partial transfers.
#include "platform/File.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool ReadFile(int fd, void* buffer, std::size_t size) noexcept {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFile(int fd, const void* buffer, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileExists(const char* path) noexcept {
    if (!path || !*path) return false;
    // O_PATH opens without asking for read or write access, so an unreadable file exists too.
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

}  // namespace platform
