// Picture files made by the tests themselves (BMP by hand; PNG, JPEG and GIF with their
// encoders), drawing canvases, and a way to look at what a test drew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/draw/Gdi.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace pictest {

using Bytes = std::vector<std::byte>;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};
std::ostream& operator<<(std::ostream& os, Rgb c);

// Top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Image() = default;
    Image(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h)) {}
    Rgb& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// A deterministic test pattern with distinct neighbours.
Image Pattern(int width, int height, unsigned seed = 1);

// Little-endian writing into a byte vector.
void Put16(Bytes& b, unsigned v);
void Put32(Bytes& b, std::uint32_t v);
void PutBytes(Bytes& b, const void* p, std::size_t n);

// PNG of RGBA pixels (top row first, 4 bytes each) as 8-bit RGBA, or of image pixels as RGB.
Bytes EncodePngRgba(int width, int height, const std::vector<std::uint8_t>& rgba,
                    bool interlaced = false);
Bytes EncodePng(const Image& image, bool interlaced = false);

enum class JpegKind { Colour, Progressive, Grey, Cmyk, Ycck };
// A JPEG of the image (grey: its green channel; CMYK/YCCK: the colours as inverted inks with
// an Adobe segment, as the encoder writes them).
Bytes EncodeJpeg(const Image& image, JpegKind kind, int quality = 95);

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // width x height, top row first
    int transparent = -1;
    bool interlaced = false;
};
// A GIF with a global colour table and the frames in order.
Bytes EncodeGif(int screenWidth, int screenHeight, const std::vector<Rgb>& palette,
                const std::vector<GifFrame>& frames);

// Decoding through the picture service, from a stream over global memory.
HRESULT LoadPicture(const Bytes& file, com::ComPtr<IPicture>* picture);

// A memory context with a DIB section selected into it: 32 bits top-down or 24 bits
// bottom-up (the still's frame format).
class Canvas {
public:
    Canvas(int width, int height, int bitsPerPixel = 32, bool bottomUp = false);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    platform::HDC dc() const { return dc_; }
    platform::HBITMAP bitmap() const { return bitmap_; }
    bool ok() const { return bits_ != nullptr; }
    void Fill(Rgb colour);
    Image Read() const;
    std::uint8_t* bits() const { return static_cast<std::uint8_t*>(bits_); }

private:
    int width_, height_, bpp_;
    bool bottomUp_;
    platform::HDC dc_;
    platform::HBITMAP bitmap_;
    platform::HGDIOBJ old_;
    void* bits_ = nullptr;
};

// Draws the whole picture upright at (x, y) + (cx, cy) with the still's call.
HRESULT DrawUpright(IPicture* picture, const Canvas& canvas, int x, int y, int cx, int cy);
// The picture's pixels at its natural size (drawn 1:1).
Image Pixels(IPicture* picture);
int PixelWidth(IPicture* picture);
int PixelHeight(IPicture* picture);

// Writes what a test drew to <build>/test-output/platform/<name>.png.
void SaveFrame(const std::string& name, const Image& image);

// Largest channel difference between two images of the same size (255 if sizes differ).
int MaxDifference(const Image& a, const Image& b);

}  // namespace pictest
