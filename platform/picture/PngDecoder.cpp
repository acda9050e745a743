// PNG files in every colour type and depth, interlaced or not; alpha is composed over black.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"

namespace platform::pictures {
namespace {

struct Reader {
    const std::byte* data;
    std::size_t size;
    std::size_t pos;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void IgnoreWarning(png_structp, png_const_charp) {}
// Errors are reported by the result code, not on the terminal.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Where the decoding writes: the caller owns the memory, so nothing with a destructor lives
// in the frame that libpng may jump out of.
struct Target {
    virtual ~Target() = default;
    // RGBA rows for a picture of that size, or null (with *hr set) to stop.
    virtual png_bytep* Rows(png_uint_32 width, png_uint_32 height, HRESULT* hr) noexcept = 0;
};

// Decodes into RGBA rows; plain C data only between setjmp and the last libpng call.
HRESULT DecodeRgba(const Reader& input, Target& target) {
    Reader reader = input;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning);
    if (!png) return E_OUTOFMEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return E_OUTOFMEMORY;
    }
    volatile HRESULT result = CTL_E_INVALIDPICTURE;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    // Chunks such as text and profiles are read into memory: bound them.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_read_fn(png, &reader, ReadBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    HRESULT sized = CheckPictureSize(width, height);
    if (sized != S_OK) {
        result = sized;
        png_longjmp(png, 1);
    }
    png_set_expand(png);  // palette and low-depth grey to 8 bits, transparency chunk to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * 4) png_longjmp(png, 1);
    HRESULT made = S_OK;
    png_bytep* rows = target.Rows(width, height, &made);
    if (!rows) {
        result = made;
        png_longjmp(png, 1);
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return S_OK;
}

struct BitmapTarget final : Target {
    BitmapPtr bitmap;
    std::vector<png_bytep> rows;
    png_bytep* Rows(png_uint_32 width, png_uint_32 height, HRESULT* hr) noexcept override {
        try {
            bitmap = gdi::MakeScreenBitmap(int(width), int(height));
            if (!bitmap) {
                *hr = E_OUTOFMEMORY;
                return nullptr;
            }
            rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = reinterpret_cast<png_bytep>(bitmap->surface.Row(int(y)));
            return rows.data();
        } catch (...) {
            *hr = E_OUTOFMEMORY;
            return nullptr;
        }
    }
};

}  // namespace

HRESULT DecodePng(Bytes file, BitmapPtr* out) noexcept {
    try {
        BitmapTarget target;
        HRESULT hr = DecodeRgba(Reader{file.data(), file.size(), 0}, target);
        if (hr != S_OK) return hr;
        // RGBA in place to blue, green, red over black.
        const gdi::Surface& s = target.bitmap->surface;
        for (int y = 0; y < s.height; ++y) {
            std::byte* p = s.Row(y);
            for (int x = 0; x < s.width; ++x, p += 4) {
                const unsigned r = unsigned(p[0]), g = unsigned(p[1]), b = unsigned(p[2]),
                               a = unsigned(p[3]);
                StorePixelOverBlack(p, r, g, b, a);
            }
        }
        *out = std::move(target.bitmap);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
