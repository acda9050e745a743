// Fixtures of the still and title suites: picture files written by the tests, the frames the
// objects deliver read back as upright pixels, and records read from a file descriptor.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaString.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/MediaStrings.h"
#include "tests/support/ProjectFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOutput.h"

namespace imgtest {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};
// Lets a failed expectation print a colour. The casts matter, since a uint8_t would be streamed as
// a character.
inline std::ostream& operator<<(std::ostream& os, Rgb c) {
    return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};

// Pixels, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Image() = default;
    Image(int w, int h, Rgb fill = kBlack)
        : width(w), height(h), pixels(std::size_t(w) * std::size_t(h), fill) {}
    // Row by row from the top: in a 320 wide image (2, 1) is index 322. Neither overload checks
    // the range.
    Rgb& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    Rgb at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// A 24-bit bottom-up BMP file of the image.
inline std::vector<std::uint8_t> EncodeBmp(const Image& image) {
    // Rows are padded to a multiple of 4 bytes: width 4 gives 12, width 5 gives 15 rounded up to
    // 16.
    const std::uint32_t row = (std::uint32_t(image.width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = row * std::uint32_t(image.height);
    std::vector<std::uint8_t> b;
    // Appends the low n bytes of v, lowest first, whatever the byte order of the machine.
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    put('B' | ('M' << 8), 2);
    // File size: 14 bytes of file header and 40 of info header come before the pixels, hence 54
    // here and as the pixel offset below.
    put(54 + pixelBytes, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(std::uint32_t(image.width), 4);
    // A positive height marks the rows as bottom-up, so it must agree with the loop that writes
    // them.
    put(std::uint32_t(image.height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixelBytes, 4);
    put(3780, 4);
    put(3780, 4);
    put(0, 4);
    put(0, 4);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            b.push_back(c.b);
            b.push_back(c.g);
            b.push_back(c.r);
        }
        // Fills the row up to its padded length; a width of 5 gets one zero byte.
        for (std::uint32_t pad = std::uint32_t(image.width) * 3; pad < row; ++pad) b.push_back(0);
    }
    return b;
}

using zmtest::TempDir;

// A UTF-16 string for the interfaces, freed at the end of the statement's scope.
struct Wide {
    explicit Wide(const std::string& utf8) : text(utf8) {}
    // Lends the pointer without giving up ownership. A temporary Wide in a call lives until the
    // full expression ends, so the result must not be kept longer.
    operator BSTR() const { return text.text; }
    zm::TaskString text;
};

using zmtest::TakeString;

template <class I>
com::ComPtr<I> Create(REFCLSID clsid) {
    com::ComPtr<I> p;
    // An EXPECT records the failure but does not stop the test; the caller still receives p.
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(clsid, &p));
    return p;
}

template <class Q, class I>
com::ComPtr<Q> As(const com::ComPtr<I>& p) {
    com::ComPtr<Q> q;
    EXPECT_EQ(S_OK, p.As(&q));
    return q;
}

// What one GetSamples delivered.
struct Samples {
    // Starts as a failure, so a value that was not filled in cannot pass for success.
    HRESULT hr = E_FAIL;
    com::ComPtr<IUnknown> image, audio;
};
inline Samples GetSamples(IMediaSampleSource* source, double t0, double t1) {
    Samples s;
    // Null beforehand, so a call that writes nothing yields empty pointers. Adopt takes over the
    // references handed out.
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    s.hr = source->GetSamples(&image, &audio, t0, t1);
    s.image = com::ComPtr<IUnknown>::Adopt(image);
    s.audio = com::ComPtr<IUnknown>::Adopt(audio);
    return s;
}

// The frame an image atom holds: packed 24-bit rows, bottom row first, as upright pixels.
inline Image FrameOf(IUnknown* atom) {
    com::ComPtr<IMediaAtomImage> image;
    com::ComPtr<IMediaAtom> bits;
    // The size comes from one interface of the atom and the bytes from the other, so both are
    // needed.
    if (com::QueryTo(atom, &image) != S_OK || com::QueryTo(atom, &bits) != S_OK) {
        ADD_FAILURE() << "not an image atom";
        return {};
    }
    int w = 0, h = 0, depth = 0;
    image->GetImageInfo(&w, &h, &depth);
    void* p = nullptr;
    LONG size = 0;
    bits->GetBits(&p, &size, nullptr);
    EXPECT_EQ(24, depth);
    EXPECT_EQ(LONG(w) * h * 3, size);
    // The expectations above do not stop the function; without this return the loop could read
    // past the buffer.
    if (!p || depth != 24 || size != LONG(w) * h * 3) return {};
    Image out(w, h);
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Flips the rows: in a 320 x 240 frame pixel (0, 0) lies at byte 239 * 320 * 3 =
            // 229440.
            const std::uint8_t* px =
                b + (std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)) * 3;
            out.at(x, y) = {px[2], px[1], px[0]};
        }
    return out;
}

// Leaves the frame under build/test-output/ for a person to look at.
inline void SaveFrame(const Image& image, const std::string& suffix = "") {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.pixels.size() * 3);
    for (const Rgb& c : image.pixels) {
        bytes.push_back(c.b);
        bytes.push_back(c.g);
        bytes.push_back(c.r);
    }
    platform::PixelBuffer buffer;
    // The buffer only points into bytes, which must outlive the call that saves the picture.
    buffer.bits = bytes.data();
    buffer.width = image.width;
    buffer.height = image.height;
    // Positive stride, as the rows were copied top first and without padding.
    buffer.stride = std::ptrdiff_t(image.width) * 3;
    buffer.bytesPerPixel = 3;
    zmtest::SaveTestPicture(buffer, suffix);
}

// The smallest rectangle holding every pixel for which pred holds; width 0 when none does.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "box(" << b.x << "," << b.y << " " << b.width << "x" << b.height << ")";
}
template <class Pred>
Box BoundingBox(const Image& image, Pred pred) {
    // Starts inside out, so the first matching pixel sets all four edges.
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (pred(image.at(x, y))) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    // Both edges are inclusive, hence the + 1: a single match at (5, 7) gives a 1 x 1 box.
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

using zmtest::Fd;
using zmtest::ReadAll;

}  // namespace imgtest
