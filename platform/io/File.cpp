// Descriptor reads and writes, retried across interruptions and partial transfers, and file
// removal that stays inside one folder.
#include "platform/io/File.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // Only a regular file holds media: a FIFO, a device or a socket would block or never end.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

bool ReadOnlyFile::Identity(FileIdentity* identity) const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    identity->device = std::uint64_t(st.st_dev);
    identity->inode = std::uint64_t(st.st_ino);
    identity->size = std::uint64_t(st.st_size);
    identity->modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool ReadOnlyFile::SeekTo(std::uint64_t offset) noexcept {
    return fd_ >= 0 && offset <= std::uint64_t(INT64_MAX) &&
           ::lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset);
}

bool CanOpenForReading(const char* path) noexcept {
    ReadOnlyFile file;
    return file.Open(path);
}

namespace {

// A path split into its folder and its last name, with empty and "." names dropped from the
// folder. Views point into the path's text.
struct SplitPath {
    bool absolute = false;
    std::vector<std::string_view> folder;
    std::string_view name;
};

bool Split(std::string_view path, SplitPath* out) {
    if (path.empty() || path.back() == '/') return false;
    out->absolute = path.front() == '/';
    const std::size_t slash = path.rfind('/');
    out->name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (out->name == "." || out->name == "..") return false;
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    while (!rest.empty()) {
        const std::size_t next = rest.find('/');
        const std::string_view part = rest.substr(0, next);
        if (!part.empty() && part != ".") out->folder.push_back(part);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Removes name inside the open folder when it is a regular file there. unlinkat never follows a
// link and refuses a directory, so a name swapped after the check removes no other file.
bool RemoveRegularIn(int folder, const std::string& name) noexcept {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace

bool DeleteRegularFile(const char* path) noexcept { return DeleteRegularFileBeside(path, path); }

bool DeleteRegularFileBeside(const char* anchor, const char* path) noexcept {
    if (!anchor || !path) return false;
    try {
        SplitPath own, target;
        if (!Split(anchor, &own) || !Split(path, &target)) return false;
        if (own.absolute != target.absolute || own.folder != target.folder) return false;
        // The folder is opened as the anchor spells it (links on the way to it are followed,
        // once): every name is then looked at and removed inside that one folder.
        const std::string_view anchorText(anchor);
        const std::size_t slash = anchorText.rfind('/');
        const std::string folderText = slash == std::string_view::npos ? "."
                                       : slash == 0                    ? "/"
                                                    : std::string(anchorText.substr(0, slash));
        const Descriptor folder(::open(folderText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return false;
        return RemoveRegularIn(folder.get(), std::string(target.name));
    } catch (...) {
        return false;
    }
}

}  // namespace platform
