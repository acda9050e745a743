// Pictures on the host's side: an item's icon as plain pixels (the picture draws itself into a
// bitmap), scaled and placed into larger images, and written as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Com.h"

namespace zmhost {

// 24-bit pixels, blue-green-red, top row first, rows not padded.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;

    Image() = default;
    Image(int w, int h, std::uint32_t colour = 0);  // colour 0x00BBGGRR
    std::uint8_t* Row(int y) { return bgr.data() + std::size_t(y) * std::size_t(width) * 3; }
    const std::uint8_t* Row(int y) const {
        return bgr.data() + std::size_t(y) * std::size_t(width) * 3;
    }
};

// The picture object (IPicture, handed out as IUnknown) as pixels.
HRESULT PictureToImage(IUnknown* picture, Image* out);
// Fits the image into maxWidth x maxHeight keeping its shape (never enlarging by more than
// `maxScale`), averaging the pixels each output pixel covers.
Image ScaleToFit(const Image& src, int maxWidth, int maxHeight, int maxScale = 1);
// Copies src into dst with its top-left corner at (x, y), clipped.
void Blit(Image& dst, const Image& src, int x, int y);
// Draws text in a plain face at (x, y) (top-left of the line), clipped.
void DrawLabel(Image& dst, int x, int y, const std::string& text, std::uint32_t colour, int height);
// Writes a PNG through a temporary name; false with *error set on failure.
bool SavePng(const std::string& path, const Image& image, std::string* error);

}  // namespace zmhost
