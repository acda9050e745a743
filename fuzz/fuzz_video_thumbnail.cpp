// Video thumbnails of arbitrary file bytes taken as an AVI file: both icon sizes. Never reads
// or writes beyond a buffer, never allocates without bound, never hangs.
#include <cstdint>

#include "FuzzSupport.h"
#include "runtime/ComPtr.h"
#include "video/VideoThumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zmfuzz::MemFile file(data, size);
    if (!file.ok()) return 0;
    com::ComPtr<IUnknown> picture;
    zm::BuildVideoThumbnail(file.path(), zm::kLargeThumbnailWidth, zm::kLargeThumbnailHeight,
                            &picture);
    picture = nullptr;
    zm::BuildVideoThumbnail(file.path(), zm::kSmallThumbnailWidth, zm::kSmallThumbnailHeight,
                            &picture);
    return 0;
}
