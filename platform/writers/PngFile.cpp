// PNG output through libpng.
#include "platform/writers/PngFile.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace platform {

// Converts the buffer to RGB one row at a time and hands each row to libpng, so only a single
// converted row is held here. A libpng error jumps back to the setjmp test, skips the writing
// block and falls through to the shared cleanup, which removes the file.
bool WritePng(const std::string& path, const PixelBuffer& pixels) {
    if (!pixels.bits || pixels.width <= 0 || pixels.height <= 0 ||
        (pixels.bytesPerPixel != 3 && pixels.bytesPerPixel != 4) || pixels.width > 1 << 20)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Built before setjmp, so a jump out of libpng does not bypass its destructor.
    std::vector<png_byte> row(static_cast<std::size_t>(pixels.width) * 3);
    volatile bool ok = false;  // survives a longjmp out of libpng
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width),
                     static_cast<png_uint_32>(pixels.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::int32_t y = 0; y < pixels.height; ++y) {
            // PNG wants the top row first. With bottomUp and a height of 4, y = 0 reads memory row
            // 3 and y = 3 reads row 0.
            const std::int64_t memoryRow = pixels.bottomUp ? pixels.height - 1 - y : y;
            const std::uint8_t* src = pixels.bits + memoryRow * pixels.stride;
            for (std::int32_t x = 0; x < pixels.width; ++x, src += pixels.bytesPerPixel) {
                row[x * 3 + 0] = src[2];
                row[x * 3 + 1] = src[1];
                row[x * 3 + 2] = src[0];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    const bool written = std::fclose(file) == 0 && ok;
    if (!written) std::remove(path.c_str());
    return written;
}

}  // namespace platform
