// Synchronous reads and writes on an open file descriptor (the host's project file), and the
// existence test records use for the media files they name.
#pragma once

#include <cstddef>

namespace platform {

// Reads exactly size bytes at the file's position. A read that ends early (end of file) or
// fails counts as a failure; the position is then wherever the failing call left it.
bool ReadFile(int fd, void* buffer, std::size_t size) noexcept;

// Writes all size bytes at the file's position; false when the system refuses any of them.
bool WriteFile(int fd, const void* buffer, std::size_t size) noexcept;

// Opens the path without reading it and closes it at once. A path that cannot be opened, or
// that names a directory, counts as missing.
bool FileExists(const char* path) noexcept;

}  // namespace platform
