// Synchronous reads and writes on an open file descriptor (the host's project file), the
// existence test records use for the media files they name, and the removal of an object's
// own files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Reads exactly size bytes at the file's position. A read that ends early (end of file) or
// fails counts as a failure; the position is then wherever the failing call left it.
bool ReadFile(int fd, void* buffer, std::size_t size) noexcept;

// Writes all size bytes at the file's position; false when the system refuses any of them.
bool WriteFile(int fd, const void* buffer, std::size_t size) noexcept;

// Opens the path without reading it and closes it at once. A path that cannot be opened, or
// that names a directory, counts as missing.
bool FileExists(const char* path) noexcept;

// A regular file opened for reading (existing files only; a directory, a FIFO, a device or a
// socket does not open, and opening never waits), closed when the owner goes.
// What tells one version of a file from another: where it lives (device and inode), its size,
// and the times of the last change of its content and of its status, to the nanosecond. A
// file rewritten in place or replaced under its name gets another identity.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class ReadOnlyFile {
public:
    ReadOnlyFile() noexcept = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { Close(); }

    bool Open(const char* path) noexcept;
    void Close() noexcept;
    bool Size(std::uint64_t* size) const noexcept;
    bool Identity(FileIdentity* identity) const noexcept;
    // Moves the read position to offset bytes from the start.
    bool SeekTo(std::uint64_t offset) noexcept;
    // Reads exactly size bytes, as ReadFile does.
    bool Read(void* buffer, std::size_t size) noexcept { return ReadFile(fd_, buffer, size); }

private:
    int fd_ = -1;
};

// Opens the path for reading and closes it at once; only a regular file can be read as one.
bool CanOpenForReading(const char* path) noexcept;

// Removes the path when it names a regular file (never a directory, a symbolic link or
// anything else); false when nothing was removed.
bool DeleteRegularFile(const char* path) noexcept;

// Removes path only when it names a regular file directly in the folder of anchor, the file
// whose folder an object's own files share. The folder of a path is the path up to its last
// '/' (the current folder when there is none). Paths are compared by their names, with empty
// and "." names dropped: path must spell anchor's folder the same way and add one name, so a
// path in another folder, in a subfolder, or with ".." is refused, and so is a path ending in
// '/'. The name is examined and removed relative to the opened folder, never through a
// symbolic link: a link is refused and its target left alone. False when nothing was removed.
bool DeleteRegularFileBeside(const char* anchor, const char* path) noexcept;

}  // namespace platform
