// JPEG output through libjpeg-turbo.
#include "platform/writers/JpegFile.h"

#include <turbojpeg.h>

#include <cstdio>

namespace platform {

// Checks the buffer and quality, compresses the whole picture in memory with libjpeg-turbo, and
// opens the output path only once that has worked. A bad argument or a failed encode therefore
// leaves an existing file at that path untouched.
bool WriteJpeg(const std::string& path, const PixelBuffer& pixels, int quality) {
    if (!pixels.bits || pixels.width <= 0 || pixels.height <= 0 || pixels.width > 1 << 16 ||
        pixels.height > 1 << 16 || (pixels.bytesPerPixel != 3 && pixels.bytesPerPixel != 4) ||
        quality < 1 || quality > 100 || pixels.stride <= 0)
        return false;
    tjhandle handle = tjInitCompress();
    if (!handle) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int format = pixels.bytesPerPixel == 3 ? TJPF_BGR : TJPF_BGRX;
    const int flags = pixels.bottomUp ? TJFLAG_BOTTOMUP : 0;
    const bool encoded =
        tjCompress2(handle, pixels.bits, pixels.width, int(pixels.stride), pixels.height, format,
                    &jpeg, &size, TJSAMP_420, quality, flags) == 0;
    tjDestroy(handle);
    bool ok = false;
    if (encoded) {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            ok = std::fwrite(jpeg, 1, size, file) == size;
            // The close runs even after a short write, and its own failure counts too, since
            // buffered bytes may reach the disk only here.
            ok = std::fclose(file) == 0 && ok;
            if (!ok) std::remove(path.c_str());
        }
    }
    tjFree(jpeg);
    return ok;
}

}  // namespace platform
