// Icon, GIF and PNG files through the picture service: which icon entry is shown, masks and
// alpha, GIF frames, interlace and transparency, PNG alpha.
#include <gtest/gtest.h>

#include "tests/support/PictureFixtures.h"

using namespace pictest;

namespace {

// An icon entry as a bitmap: colours (24 or 32 bits, with alpha from alpha when 32) and a
// mask where transparent[i] marks pixels the mask hides.
Bytes IconBitmapEntry(const Image& image, int bits, const std::vector<std::uint8_t>& alpha,
                      const std::vector<bool>& transparent) {
    // The result is a 40-byte header, the colour rows, then one-bit mask rows. Both lists are
    // indexed y * width + x from the top row, and each must be empty or hold width * height
    // values.
    Bytes b;
    Put32(b, 40);
    Put32(b, std::uint32_t(image.width));
    // An icon's bitmap header counts colour rows and mask rows together, so an image 4 pixels high
    // is written as 8.
    Put32(b, std::uint32_t(image.height * 2));
    Put16(b, 1);
    Put16(b, unsigned(bits));
    // Six zero fields of four bytes bring the 16 bytes written so far to the 40 that the header
    // announces.
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    const std::int64_t stride = platform::DibRowBytes(image.width, bits);
    // A positive height means the bottom row comes first. The row buffer starts at zero, so
    // padding up to the stride is zero too.
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<unsigned char> row(std::size_t(stride), 0);
        for (int x = 0; x < image.width; ++x) {
            const Rgb p = image.at(x, y);
            unsigned char* q = &row[std::size_t(x) * (bits / 8)];
            q[0] = p.b, q[1] = p.g, q[2] = p.r;
            // Without an alpha list every alpha byte is 0. A 32-bit entry like that counts as
            // having no alpha, and its mask decides instead.
            if (bits == 32) q[3] = alpha.empty() ? 0 : alpha[std::size_t(y) * image.width + x];
        }
        PutBytes(b, row.data(), row.size());
    }
    const std::int64_t maskStride = platform::DibRowBytes(image.width, 1);
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<unsigned char> row(std::size_t(maskStride), 0);
        // The leftmost pixel is the highest bit of its byte: x = 1 sets 0x40 in byte 0, x = 9 sets
        // 0x40 in byte 1.
        for (int x = 0; x < image.width; ++x)
            if (!transparent.empty() && transparent[std::size_t(y) * image.width + x])
                row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        PutBytes(b, row.data(), row.size());
    }
    return b;
}

struct IconEntry {
    int width, height, bits;
    Bytes data;
};

Bytes MakeIcon(const std::vector<IconEntry>& entries) {
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, unsigned(entries.size()));
    // Image data starts after the 6-byte header and one 16-byte directory record per entry, so
    // with four entries the first offset is 70.
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const IconEntry& e : entries) {
        // One byte holds the size; 256 would become 0, which is how the icon format writes 256.
        b.push_back(std::byte(e.width & 0xFF));
        b.push_back(std::byte(e.height & 0xFF));
        b.push_back(std::byte(0));
        b.push_back(std::byte(0));
        Put16(b, 1);
        Put16(b, unsigned(e.bits));
        Put32(b, std::uint32_t(e.data.size()));
        Put32(b, offset);
        offset += std::uint32_t(e.data.size());
    }
    // The data must follow in the same order as the directory, because the offsets above were
    // summed in that order.
    for (const IconEntry& e : entries) PutBytes(b, e.data.data(), e.data.size());
    return b;
}

Image Solid(int w, int h, Rgb c) {
    Image image(w, h);
    for (auto& p : image.pixels) p = c;
    return image;
}

}  // namespace

// Each candidate has its own size or colour, so the pixel read back tells which was chosen. The
// last entry is deeper than the second but smaller, which shows that size counts before depth, and
// the winner is neither first nor last in the file.
TEST(IconPicture, LargestEntryIsShown) {
    const Image small = Solid(16, 16, {255, 0, 0});
    const Image large = Solid(32, 32, {0, 255, 0});
    const Image deep = Solid(32, 32, {0, 0, 255});
    const Bytes file =
        MakeIcon({{16, 16, 24, IconBitmapEntry(small, 24, {}, {})},
                  {32, 32, 24, IconBitmapEntry(large, 24, {}, {})},
                  {32, 32, 32, IconBitmapEntry(deep, 32, std::vector<std::uint8_t>(1024, 255), {})},
                  {16, 16, 32, IconBitmapEntry(small, 32, {}, {})}});
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(file, &picture));
    const Image got = Pixels(picture.get());
    ASSERT_EQ(32, got.width);
    ASSERT_EQ(32, got.height);
    // Of the two 32 x 32 entries the deeper one wins.
    EXPECT_EQ((Rgb{0, 0, 255}), got.at(5, 5));
    SaveFrame("icon-largest-entry", got);
}

TEST(IconPicture, MaskedAndTranslucentPixelsAreBlack) {
    const Image colours = Solid(8, 4, {200, 100, 40});
    std::vector<bool> hidden(32, false);
    hidden[0] = hidden[9] = true;  // (0,0) and (1,1)
    std::vector<std::uint8_t> alpha(32, 255);
    alpha[3] = 0;     // (3,0) fully transparent
    alpha[12] = 128;  // (4,1) half
    // The black list names the pixels that must vanish; pixel (7,3) is opaque in every row and
    // must keep its colour.
    struct Row {
        const char* name;
        Bytes file;
        std::vector<std::pair<int, int>> black;
    } rows[] = {
        {"24 bits with mask",
         MakeIcon({{8, 4, 24, IconBitmapEntry(colours, 24, {}, hidden)}}),
         {{0, 0}, {1, 1}}},
        {"32 bits with alpha",
         MakeIcon({{8, 4, 32, IconBitmapEntry(colours, 32, alpha, {})}}),
         {{3, 0}}},
        {"32 bits without alpha uses the mask",
         MakeIcon(
             {{8, 4, 32, IconBitmapEntry(colours, 32, std::vector<std::uint8_t>(32, 0), hidden)}}),
         {{0, 0}, {1, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(row.file, &picture));
        const Image got = Pixels(picture.get());
        ASSERT_EQ(8, got.width);
        ASSERT_EQ(4, got.height);
        for (auto [x, y] : row.black) EXPECT_EQ(Rgb{}, got.at(x, y)) << x << "," << y;
        EXPECT_EQ((Rgb{200, 100, 40}), got.at(7, 3));
    }
    // The alpha row is loaded again for the partly transparent pixel, which is not black: 200 *
    // 128 / 255 is about 100, and likewise 100 gives 50 and 40 gives 20.
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(rows[1].file, &picture));
    EXPECT_EQ((Rgb{100, 50, 20}), Pixels(picture.get()).at(4, 1));  // half alpha over black
}

// The larger entry holds a whole PNG file in place of a header, rows and mask. An exact match with
// the pattern also rules out the smaller solid entry.
TEST(IconPicture, PngEntryIsDecodedWhenItIsTheLargest) {
    const Image png = Pattern(48, 48);
    const Bytes file =
        MakeIcon({{32, 32, 32, IconBitmapEntry(Solid(32, 32, {1, 2, 3}), 32, {}, {})},
                  {48, 48, 32, EncodePng(png)}});
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(file, &picture));
    const Image got = Pixels(picture.get());
    EXPECT_EQ(0, MaxDifference(png, got));
    SaveFrame("icon-png-entry", got);
}

namespace {

// Index 5 is nearly black but not quite, so a transparent pixel painted with its palette colour
// would still differ from black.
const std::vector<Rgb> kGifPalette = {{0, 0, 0},     {255, 0, 0}, {0, 255, 0},     {0, 0, 255},
                                      {255, 255, 0}, {9, 9, 9},   {255, 255, 255}, {128, 64, 32}};

GifFrame Frame(int left, int top, int w, int h, int seed) {
    GifFrame f;
    f.left = left, f.top = top, f.width = w, f.height = h;
    // Every colour but black and 5 (the transparent index of the tests).
    const std::uint8_t used[6] = {1, 2, 3, 4, 6, 7};
    // The colour moves on by one entry per pixel and by one more per row, so shifted or swapped
    // rows show up. With seed 0 and width 12, pixel 0 gets index 1 and pixel 12, the start of the
    // next row, gets index 2.
    for (int i = 0; i < w * h; ++i) f.indices.push_back(used[(i * 7 + i / w + seed) % 6]);
    return f;
}

// Takes screen coordinates, which must lie inside the frame. For a frame at (2,1), screen pixel
// (3,1) is index 1 of its list.
Rgb GifColour(const GifFrame& f, int x, int y) {
    return kGifPalette[f.indices[std::size_t(y - f.top) * f.width + (x - f.left)]];
}

}  // namespace

TEST(GifPicture, FirstFrameOnTheScreenWithTransparencyBlack) {
    GifFrame first = Frame(2, 1, 12, 10, 0);
    first.transparent = 5;
    first.indices[0] = 5;  // (2,1) is transparent
    // This frame covers the whole screen with another seed, so drawing it over the first would
    // change the border and the transparent pixel.
    const GifFrame second = Frame(0, 0, 16, 12, 3);
    struct Row {
        const char* name;
        bool interlaced;
        std::vector<GifFrame> frames;
    };
    // The copy keeps the same index list, so the expected colours can come from the first frame
    // for interlaced rows as well.
    GifFrame interlacedFirst = first;
    interlacedFirst.interlaced = true;
    const Row rows[] = {{"single frame", false, {first}},
                        {"animated: second frame ignored", false, {first, second}},
                        {"interlaced", true, {interlacedFirst, second}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(EncodeGif(16, 12, kGifPalette, row.frames), &picture));
        const Image got = Pixels(picture.get());
        ASSERT_EQ(16, got.width);
        ASSERT_EQ(12, got.height);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 2 && x < 14 && y >= 1 && y < 11;
                // Screen pixels outside the frame are expected black, just as the transparent one
                // is.
                const Rgb expected = !inside || (x == 2 && y == 1) ? Rgb{} : GifColour(first, x, y);
                EXPECT_EQ(expected, got.at(x, y)) << x << "," << y;
            }
        if (row.interlaced) SaveFrame("gif-interlaced-first-frame", got);
    }
}

// Both rows carry the same four alphas, one per column. The last column shows rounding to nearest:
// 50 * 64 / 255 is 12.55 and must give 13, where cutting off would give 12.
TEST(PngPicture, AlphaIsComposedOverBlack) {
    std::vector<std::uint8_t> rgba;
    const std::uint8_t alphas[4] = {255, 0, 128, 64};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), {200, 100, 50, alphas[x]});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive rows");
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(EncodePngRgba(4, 2, rgba, interlaced), &picture));
        const Image got = Pixels(picture.get());
        ASSERT_EQ(4, got.width);
        EXPECT_EQ((Rgb{200, 100, 50}), got.at(0, 1));
        EXPECT_EQ(Rgb{}, got.at(1, 1));
        EXPECT_EQ((Rgb{100, 50, 25}), got.at(2, 0));
        EXPECT_EQ((Rgb{50, 25, 13}), got.at(3, 0));
    }
}

// Neither 37 nor 29 is a multiple of 8, so the interlace passes end in incomplete blocks at the
// right and bottom edges.
TEST(PngPicture, InterlacedPictureKeepsEveryPixel) {
    const Image image = Pattern(37, 29, 7);
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(EncodePng(image, true), &picture));
    EXPECT_EQ(0, MaxDifference(image, Pixels(picture.get())));
}
