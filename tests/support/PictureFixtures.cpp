// Picture fixtures: encoders for the test files, canvases, and frames written for people.
#include "tests/support/PictureFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"

namespace pictest {

// Builds picture files in memory, decodes them through the picture service and reads the drawn
// result back for comparison. An Image goes through the PNG or JPEG encoder to Bytes, LoadPicture
// turns those into an IPicture, and Pixels draws that on a Canvas and copies it into a new Image
// for MaxDifference. Images are top row first; Canvas::Read undoes the DIB's own row and byte
// order. Nothing here asserts, so a caller checks for an empty result, an HRESULT or Canvas::ok.
std::ostream& operator<<(std::ostream& os, Rgb c) {
    return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// The same seed gives the same pixels on every run, as the state wraps modulo 2^32. The channels
// use the upper three bytes because the low bits of such a generator repeat in short cycles.
Image Pattern(int width, int height, unsigned seed) {
    Image image(width, height);
    std::uint32_t state = seed * 2654435761u + 12345;
    for (auto& p : image.pixels) {
        state = state * 1664525u + 1013904223u;
        p = Rgb{std::uint8_t(state >> 24), std::uint8_t(state >> 16), std::uint8_t(state >> 8)};
    }
    return image;
}

void Put16(Bytes& b, unsigned v) {
    b.push_back(std::byte(v & 0xFF));
    b.push_back(std::byte((v >> 8) & 0xFF));
}
// The low half goes first, so 0x11223344 is appended as 44 33 22 11.
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutBytes(Bytes& b, const void* p, std::size_t n) {
    const auto* q = static_cast<const std::byte*>(p);
    b.insert(b.end(), q, q + n);
}

// ---- PNG ---------------------------------------------------------------------------------

namespace {
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    PutBytes(*out, data, n);
}
// Has to exist although there is nothing to flush: given a null flush function, libpng falls back
// to one that treats the io pointer as a FILE.
void PngFlush(png_structp) {}
}  // namespace

Bytes EncodePngRgba(int width, int height, const std::vector<std::uint8_t>& rgba, bool interlaced) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4);
    // Only pointers are stored, so rows and rgba must stay alive until png_write_png has run. rgba
    // holds width * height * 4 bytes with no row padding.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Every pixel gets alpha 255, so the picture is opaque but the file is still of the RGBA colour
// type.
Bytes EncodePng(const Image& image, bool interlaced) {
    std::vector<std::uint8_t> rgba;
    for (Rgb p : image.pixels) rgba.insert(rgba.end(), {p.r, p.g, p.b, 255});
    return EncodePngRgba(image.width, image.height, rgba, interlaced);
}

// ---- JPEG --------------------------------------------------------------------------------

Bytes EncodeJpeg(const Image& image, JpegKind kind, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(image.width);
    c.image_height = JDIMENSION(image.height);
    const bool grey = kind == JpegKind::Grey;
    const bool inks = kind == JpegKind::Cmyk || kind == JpegKind::Ycck;
    c.input_components = grey ? 1 : inks ? 4 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_RGB;
    // Chooses the file's colour space from in_color_space, so it must follow the input fields and
    // precede the calls below, whose settings it would reset.
    jpeg_set_defaults(&c);
    if (kind == JpegKind::Cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    if (kind == JpegKind::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, quality, TRUE);
    if (kind == JpegKind::Progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Four bytes per pixel fits the widest case, inks; grey and RGB rows fill only the front part.
    std::vector<unsigned char> row(std::size_t(image.width) * 4);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < image.width; ++x) {
            const Rgb p = image.at(x, y);
            if (grey) {
                row[std::size_t(x)] = p.g;
            } else if (inks) {
                // Inverted inks (255: no ink), black ink absent.
                unsigned char* q = &row[std::size_t(x) * 4];
                q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = 255;
            } else {
                unsigned char* q = &row[std::size_t(x) * 3];
                q[0] = p.r, q[1] = p.g, q[2] = p.b;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The size is final only after jpeg_finish_compress. The library allocated the buffer with
    // malloc because it started null, and jpeg_destroy_compress leaves it to the caller, hence the
    // copy and the free.
    Bytes out(reinterpret_cast<std::byte*>(buffer), reinterpret_cast<std::byte*>(buffer) + size);
    std::free(buffer);
    return out;
}

// ---- GIF ---------------------------------------------------------------------------------

namespace {
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    PutBytes(*static_cast<Bytes*>(gif->UserData), data, std::size_t(n));
    return n;
}
}  // namespace

Bytes EncodeGif(int screenWidth, int screenHeight, const std::vector<Rgb>& palette,
                const std::vector<GifFrame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) return {};
    // GifMakeMapObject accepts only power-of-two sizes, so a palette of 5 colours grows to 8
    // entries, the last three black, and a palette of 1 grows to 2.
    int size = 2;
    while (size < int(palette.size())) size *= 2;
    std::vector<GifColorType> colours(std::size_t(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); ++i)
        colours[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    // The version is written along with the screen descriptor, so GIF89a, which the control
    // extensions need, is chosen before it.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
    for (const GifFrame& f : frames) {
        // Bit 0 of the first byte says whether the last byte is a transparent index; the two
        // between are the delay, low byte first, here 10 hundredths of a second.
        const unsigned char control[4] = {std::uint8_t(f.transparent >= 0 ? 1 : 0), 10, 0,
                                          std::uint8_t(f.transparent >= 0 ? f.transparent : 0)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
        std::vector<int> order;
        if (f.interlaced) {
            // giflib writes lines in the order it gets them, so the interlace passes are laid out
            // here. Height 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int r = start[pass]; r < f.height; r += step[pass]) order.push_back(r);
        } else {
            for (int r = 0; r < f.height; ++r) order.push_back(r);
        }
        for (int r : order) {
            std::vector<GifPixelType> line(f.indices.begin() + std::ptrdiff_t(r) * f.width,
                                           f.indices.begin() + std::ptrdiff_t(r + 1) * f.width);
            EGifPutLine(gif, line.data(), f.width);
        }
    }
    EGifCloseFile(gif, &error);
    // The screen descriptor call made its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

// ---- the picture service -----------------------------------------------------------------

HRESULT LoadPicture(const Bytes& file, com::ComPtr<IPicture>* picture) {
    using namespace platform;
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
    if (!block) return E_OUTOFMEMORY;
    void* p = GlobalLock(block);
    if (!file.empty()) std::memcpy(p, file.data(), file.size());
    GlobalUnlock(block);
    com::ComPtr<IStream> stream;
    // The 1 makes the stream own the block and free it on its last release, so only the failure
    // path frees it here.
    HRESULT hr = CreateStreamOnHGlobal(block, 1, stream.put());
    if (hr != S_OK) {
        GlobalFree(block);
        return hr;
    }
    return OleLoadPicture(stream.get(), LONG(file.size()), 0, IID_IPicture, picture->put_void());
}

Canvas::Canvas(int width, int height, int bitsPerPixel, bool bottomUp)
    : width_(width), height_(height), bpp_(bitsPerPixel), bottomUp_(bottomUp) {
    using namespace platform;
    dc_ = CreateCompatibleDC(HDC());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks for a top-down DIB; a positive one puts the bottom row first in
    // memory.
    info.bmiHeader.biHeight = bottomUp ? height : -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = WORD(bitsPerPixel);
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
}

Canvas::~Canvas() {
    using namespace platform;
    // A bitmap cannot be deleted while it is selected into a context, so the original goes back
    // first.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

void Canvas::Fill(Rgb colour) {
    using namespace platform;
    HBRUSH brush = CreateSolidBrush(RGB(colour.r, colour.g, colour.b));
    RECT all{0, 0, width_, height_};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
}

Image Canvas::Read() const {
    Image image(width_, height_);
    // DIB rows are padded to 4 bytes: 3 pixels at 24 bits take 12 bytes, not 9.
    const std::int64_t stride = platform::DibRowBytes(width_, bpp_);
    for (int y = 0; y < height_; ++y) {
        // With bottom-up storage, image row 0 of a 4-row canvas is memory row 3.
        const std::uint8_t* row = bits() + (bottomUp_ ? height_ - 1 - y : y) * stride;
        for (int x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + std::size_t(x) * (bpp_ / 8);
            // The bytes lie in the order blue, green, red; at 32 bits the fourth is ignored.
            image.at(x, y) = Rgb{p[2], p[1], p[0]};
        }
    }
    return image;
}

int PixelWidth(IPicture* picture) {
    OLE_XSIZE_HIMETRIC w = 0;
    picture->get_Width(&w);
    return platform::HimetricToPixels(w);
}
int PixelHeight(IPicture* picture) {
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Height(&h);
    return platform::HimetricToPixels(h);
}

HRESULT DrawUpright(IPicture* picture, const Canvas& canvas, int x, int y, int cx, int cy) {
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    const platform::RECT bounds{0, 0, 0, 0};
    // Source coordinates are HIMETRIC with y pointing up, so the source starts at the top edge, h,
    // and runs down by -h; a positive height from 0 would draw it upside down.
    return picture->Render(canvas.dc(), x, y, cx, cy, 0, h, w, -h, &bounds);
}

Image Pixels(IPicture* picture) {
    const int w = PixelWidth(picture), h = PixelHeight(picture);
    Canvas canvas(w, h);
    // Against any image that is not empty, MaxDifference turns this empty result into 255.
    if (!canvas.ok() || DrawUpright(picture, canvas, 0, 0, w, h) != S_OK) return {};
    return canvas.Read();
}

void SaveFrame(const std::string& name, const Image& image) {
    if (image.width <= 0 || image.height <= 0) return;
    const std::filesystem::path dir =
        std::filesystem::path(ZM_BUILD_DIR) / "test-output" / "platform";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(image.width);
    out.height = png_uint_32(image.height);
    out.format = PNG_FORMAT_RGB;
    // Row stride 0 means tightly packed rows, which holds because Rgb is just three one-byte
    // channels in that order.
    png_image_write_to_file(&out, (dir / (name + ".png")).c_str(), 0, image.pixels.data(), 0,
                            nullptr);
}

int MaxDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 255;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // The worst single channel counts, not a sum: (10, 20, 30) against (12, 15, 30) gives 5.
        worst = std::max({worst, std::abs(int(a.pixels[i].r) - int(b.pixels[i].r)),
                          std::abs(int(a.pixels[i].g) - int(b.pixels[i].g)),
                          std::abs(int(a.pixels[i].b) - int(b.pixels[i].b))});
    }
    return worst;
}

}  // namespace pictest
