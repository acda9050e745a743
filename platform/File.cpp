// Descriptor reads and writes, retried across interruptions and partial transfers.
#include "platform/File.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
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

namespace {

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the host's process.
// The signal is blocked on this thread for the write; one it raised is taken back, so the
// write just fails.
class SigpipeGuard {
public:
    SigpipeGuard() noexcept {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    }
    ~SigpipeGuard() {
        if (raised_ && !wasPending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void Raised() noexcept { raised_ = true; }

private:
    sigset_t pipeSet_{};
    sigset_t old_{};
    bool wasPending_ = false;
    bool raised_ = false;
};

}  // namespace

bool WriteFile(int fd, const void* buffer, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    SigpipeGuard guard;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) guard.Raised();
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

bool ReadOnlyFile::Open(const char* path) noexcept {
    Close();
    if (!path || !*path) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void ReadOnlyFile::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ReadOnlyFile::Size(std::uint64_t* size) const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool CanOpenForReading(const char* path) noexcept {
    ReadOnlyFile file;
    return file.Open(path);
}

bool DeleteRegularFile(const char* path) noexcept {
    if (!path || !*path) return false;
    struct stat st {};
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path) == 0;
}

}  // namespace platform
