// BMP files through the picture service: every depth, colour tables, bit fields, run-length
// data, both row orders and both header kinds.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/PictureFixtures.h"

using namespace pictest;
using platform::BI_BITFIELDS;
using platform::BI_RGB;
using platform::BI_RLE4;
using platform::BI_RLE8;

namespace {

// The eight corners of the colour cube: exact in every depth, 5-bit channels included.
Image CornerPattern(int width, int height, int colours) {
    static const Rgb corners[8] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                   {0, 0, 255}, {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};
    Image image(width, height);
    // Stepping by 3 across and 5 down makes neighbours differ: with eight colours the first row
    // uses corners 0, 3, 6, 1, 4 and the second 5, 0, 3, 6, 1. With two colours it becomes a black
    // and white chequerboard.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = corners[(x * 3 + y * 5) % colours];
    return image;
}

// What MakeBmp should write. The defaults describe a plain 24-bit file with its bottom row first,
// so a test sets only the fields in which its file differs.
struct BmpOptions {
    int bits = 24;
    DWORD compression = BI_RGB;
    int headerSize = 40;  // 12 (core), 40, 108
    // Changes both the sign of the stored height and the order of the rows, which have to agree.
    bool topDown = false;
    DWORD masks[3] = {0, 0, 0};  // red, green, blue for BI_BITFIELDS
    bool fullTable = true;       // colour table of 2^bits entries, else only the used ones
};

// A BMP file of the image; palette depths get a table of the image's distinct colours.
Bytes MakeBmp(const Image& image, const BmpOptions& o) {
    // Colours are listed in the order they first appear. The position in this list is the index
    // stored for a pixel; above 8 bits the list stays empty.
    std::vector<Rgb> palette;
    if (o.bits <= 8) {
        for (Rgb p : image.pixels)
            if (std::find(palette.begin(), palette.end(), p) == palette.end()) palette.push_back(p);
        // Fills the table up with black. The image must not have more than 2^bits distinct
        // colours, since resize would cut the surplus off and their pixels would get an index
        // outside the table.
        if (o.fullTable) palette.resize(std::size_t(1) << o.bits, Rgb{});
    }
    const bool core = o.headerSize == 12;
    // The core header goes with 3-byte table entries, the others with 4-byte ones. Masks add 12
    // bytes only after a 40-byte header, because a larger header contains them.
    const std::size_t tableBytes = palette.size() * (core ? 3 : 4) +
                                   (o.compression == BI_BITFIELDS && o.headerSize == 40 ? 12 : 0);
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits need 15 bytes and take 16.
    const std::int64_t stride = platform::DibRowBytes(image.width, o.bits);
    // Where the pixels start. With 8 bits, a 40-byte header and a full table this is 14 + 40 +
    // 1024 = 1078.
    const std::size_t offset = 14 + std::size_t(o.headerSize) + tableBytes;
    Bytes b;
    Put16(b, 0x4D42);
    Put32(b, std::uint32_t(offset + stride * image.height));
    Put32(b, 0);
    Put32(b, std::uint32_t(offset));
    Put32(b, std::uint32_t(o.headerSize));
    // A negative height is how the format marks rows stored top first.
    const int height = o.topDown ? -image.height : image.height;
    if (core) {
        Put16(b, unsigned(image.width));
        // Core headers have 16-bit sizes, so only the low half of the height is kept.
        Put16(b, unsigned(height) & 0xFFFF);
        Put16(b, 1);
        Put16(b, unsigned(o.bits));
    } else {
        Put32(b, std::uint32_t(image.width));
        Put32(b, std::uint32_t(height));
        Put16(b, 1);
        Put16(b, unsigned(o.bits));
        Put32(b, o.compression);
        Put32(b, std::uint32_t(stride * image.height));
        Put32(b, 3780);
        Put32(b, 3780);
        // Zero means a full table of 2^bits entries. A short table has to state its length, or a
        // reader would look for 256 entries and run into the pixels.
        Put32(b, o.bits <= 8 && !o.fullTable ? std::uint32_t(palette.size()) : 0);
        Put32(b, 0);
        // The larger header has the masks right after its first 40 bytes; its remaining fields are
        // zero up to the declared size.
        if (o.headerSize > 40) {
            for (DWORD m : o.masks) Put32(b, m);
            while (b.size() < 14 + std::size_t(o.headerSize)) b.push_back(std::byte(0));
        }
    }
    // With a 40-byte header the masks stand between the header and the colour table.
    if (o.compression == BI_BITFIELDS && o.headerSize == 40)
        for (DWORD m : o.masks) Put32(b, m);
    for (Rgb p : palette) {
        // Table entries are stored blue first; the fourth byte is reserved and is left out for the
        // core header.
        const unsigned char e[4] = {p.b, p.g, p.r, 0};
        PutBytes(b, e, core ? 3 : 4);
    }
    // Packs a colour into the number stored for a 16-bit or 32-bit pixel, by the masks if the file
    // has them and by the format's default layout otherwise.
    auto encode = [&](Rgb p) {
        std::uint32_t v = 0;
        const DWORD* m = o.masks;
        const bool fields = o.compression == BI_BITFIELDS;
        // Scales a channel from 0..255 to the width of its mask, rounding to nearest, and moves it
        // into place. For 128 under 0xF800 the shift is 11 and max is 31, so (128 * 31 + 127) /
        // 255 = 16, stored as 0x8000. The mask must be one unbroken group of bits.
        auto field = [](unsigned c, DWORD mask) -> std::uint32_t {
            // Without this, the search for the lowest set bit would never end on an empty mask.
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const std::uint32_t max = mask >> shift;
            return ((c * max + 127) / 255) << shift;
        };
        if (o.bits == 16) {
            v = fields ? field(p.r, m[0]) | field(p.g, m[1]) | field(p.b, m[2])
                       : field(p.r, 0x7C00) | field(p.g, 0x03E0) | field(p.b, 0x001F);
        } else {
            v = fields ? field(p.r, m[0]) | field(p.g, m[1]) | field(p.b, m[2])
                       : (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
        }
        return v;
    };
    for (int r = 0; r < image.height; ++r) {
        // Turns the file's row number into the image's. In a bottom-up file of height 3, file row
        // 0 is image row 2.
        const int y = o.topDown ? r : image.height - 1 - r;
        // The zeros serve as row padding and as the base into which the 1-bit and 4-bit cases OR
        // their indices.
        std::vector<unsigned char> row(std::size_t(stride), 0);
        for (int x = 0; x < image.width; ++x) {
            const Rgb p = image.at(x, y);
            const auto index =
                unsigned(std::find(palette.begin(), palette.end(), p) - palette.begin());
            switch (o.bits) {
                // The leftmost pixel takes the highest bit: x 3 lands in bit 4 of the first byte.
                // With 4 bits, even columns likewise take the upper half.
                case 1: row[std::size_t(x / 8)] |= std::uint8_t(index << (7 - x % 8)); break;
                case 4: row[std::size_t(x / 2)] |= std::uint8_t(index << (x % 2 ? 0 : 4)); break;
                case 8: row[std::size_t(x)] = std::uint8_t(index); break;
                case 16: {
                    const std::uint32_t v = encode(p);
                    row[std::size_t(x) * 2] = std::uint8_t(v),
                                         row[std::size_t(x) * 2 + 1] = std::uint8_t(v >> 8);
                    break;
                }
                case 24:
                    row[std::size_t(x) * 3] = p.b, row[std::size_t(x) * 3 + 1] = p.g,
                                         row[std::size_t(x) * 3 + 2] = p.r;
                    break;
                case 32: {
                    const std::uint32_t v = encode(p);
                    for (int k = 0; k < 4; ++k)
                        row[std::size_t(x) * 4 + k] = std::uint8_t(v >> (8 * k));
                    break;
                }
            }
        }
        PutBytes(b, row.data(), row.size());
    }
    return b;
}

}  // namespace

TEST(BmpPicture, EveryDepthAndLayoutDecodesToItsPixels) {
    struct Row {
        const char* name;
        Image image;
        BmpOptions options;
    };
    BmpOptions o1, o4, o8, o8top, o8used, o8core, o16, o16fields, o24, o24top, o24core, o32,
        o32fields, o32v4;
    o1.bits = 1;
    o4.bits = 4;
    o8.bits = 8;
    o8top.bits = 8, o8top.topDown = true;
    o8used.bits = 8, o8used.fullTable = false;
    o8core.bits = 8, o8core.headerSize = 12;
    o16.bits = 16;
    o16fields.bits = 16, o16fields.compression = BI_BITFIELDS;
    o16fields.masks[0] = 0xF800, o16fields.masks[1] = 0x07E0, o16fields.masks[2] = 0x001F;
    o24top.topDown = true;
    o24core.headerSize = 12;
    o32.bits = 32;
    o32fields.bits = 32, o32fields.compression = BI_BITFIELDS;
    o32fields.masks[0] = 0xFF0000, o32fields.masks[1] = 0xFF00, o32fields.masks[2] = 0xFF;
    o32v4.bits = 32, o32v4.compression = BI_BITFIELDS, o32v4.headerSize = 108;
    // Red sits in the low byte here, opposite to the default 32-bit layout, so a decoder that
    // ignored the masks would swap red and blue.
    o32v4.masks[0] = 0x000000FF, o32v4.masks[1] = 0x0000FF00, o32v4.masks[2] = 0x00FF0000;
    // The 16-bit rows use cube corners like the palette rows, because a 5-bit channel cannot hold
    // every 8-bit value. A width of 5 needs row padding in every depth but 32: for example 10
    // bytes become 12 at 16 bits.
    const Row rows[] = {
        {"1 bit", CornerPattern(5, 3, 2), o1},
        {"4 bits", CornerPattern(5, 3, 8), o4},
        {"8 bits", CornerPattern(5, 3, 8), o8},
        {"8 bits top-down", CornerPattern(5, 3, 8), o8top},
        {"8 bits short table", CornerPattern(5, 3, 8), o8used},
        {"8 bits core header", CornerPattern(5, 3, 8), o8core},
        {"16 bits 5-5-5", CornerPattern(5, 3, 8), o16},
        {"16 bits 5-6-5 fields", CornerPattern(5, 3, 8), o16fields},
        {"24 bits", Pattern(5, 3), o24},
        {"24 bits top-down", Pattern(5, 3), o24top},
        {"24 bits core header", Pattern(5, 3), o24core},
        {"32 bits", Pattern(5, 3), o32},
        {"32 bits fields", Pattern(5, 3), o32fields},
        {"32 bits fields in a larger header", Pattern(5, 3), o32v4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(MakeBmp(row.image, row.options), &picture));
        const Image got = Pixels(picture.get());
        ASSERT_EQ(5, got.width);
        ASSERT_EQ(3, got.height);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(row.image.at(x, y), got.at(x, y)) << x << "," << y;
    }
}

namespace {

// A BMP with run-length pixel data and a palette of the cube corners (index 0 is not black,
// so pixels the data skips, which stay black, are told apart).
Bytes MakeRleBmp(int width, int height, DWORD compression, const std::vector<unsigned char>& data) {
    // The compression fixes the depth, and the table is always full: 256 entries put the data at
    // 1078, 16 entries put it at 118.
    const int bits = compression == BI_RLE8 ? 8 : 4;
    const int entries = 1 << bits;
    Bytes b;
    const std::size_t offset = 14 + 40 + std::size_t(entries) * 4;
    Put16(b, 0x4D42);
    Put32(b, std::uint32_t(offset + data.size()));
    Put32(b, 0);
    Put32(b, std::uint32_t(offset));
    Put32(b, 40);
    Put32(b, std::uint32_t(width));
    Put32(b, std::uint32_t(height));
    Put16(b, 1);
    Put16(b, unsigned(bits));
    Put32(b, compression);
    Put32(b, std::uint32_t(data.size()));
    // Resolution and colour counts are left zero; a zero count of used colours means the full
    // table.
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    for (int i = 0; i < entries; ++i) {
        // A different factor for each channel makes swapped channels visible. Values wrap at 256,
        // so only the low indices are distinct from each other in blue; the test uses 1 to 7.
        const unsigned char e[4] = {std::uint8_t(i * 16 + 5), std::uint8_t(i * 8 + 3),
                                    std::uint8_t(i * 4 + 1), 0};
        PutBytes(b, e, 4);
    }
    PutBytes(b, data.data(), data.size());
    return b;
}

// Must stay in step with the table written by MakeRleBmp, which stores the same formulas blue
// first. Index 7 is red 29, green 59, blue 117.
Rgb PaletteColour(int i) {
    return Rgb{std::uint8_t(i * 4 + 1), std::uint8_t(i * 8 + 3), std::uint8_t(i * 16 + 5)};
}

}  // namespace

TEST(BmpPicture, RunLengthDataWithRunsAbsoluteRunsAndMoves) {
    // Rows listed top first; '.' is a pixel the data skips (black), digits are palette indices.
    struct Row {
        const char* name;
        DWORD compression;
        std::vector<unsigned char> data;
        std::vector<const char*> expected;
    };
    // Data starts with the bottom row while expected starts with the top. In the 8-bit case three
    // of index 1, then 2, 3, 4 copied as they are, give "111234". In the 4-bit case the copied run
    // stops at x 3, so the move by (1, 1) leads to x 4 in the row above.
    const Row rows[] = {
        {"8 bits",
         BI_RLE8,
         {3, 1, 0, 3, 2, 3, 4, 0, 0, 0,  // bottom row: run, absolute run (padded), end of line
          2, 5, 0, 0,                    // second row: two pixels, end of line
          0, 2, 4, 0, 2, 6, 0, 0,        // third row: move 4 right, two pixels
          6, 7, 0, 1},                   // top row, end of bitmap
         {"777777", "....66", "55....", "111234"}},
        {"4 bits",
         BI_RLE4,
         {5, 0x12, 0, 0,                 // bottom row: alternating run of five
          0, 3, 0x34, 0x50, 0, 2, 1, 1,  // absolute run of three, move 1 right and 1 up
          2, 0x77, 0, 1},                // on the top row from x 4: two pixels; end of bitmap
         {"....77", "345...", "12121."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int height = int(row.expected.size());
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(MakeRleBmp(6, height, row.compression, row.data), &picture));
        const Image got = Pixels(picture.get());
        ASSERT_EQ(6, got.width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 6; ++x) {
                // A skipped pixel must be plain black, which no entry of the table is: index 0 is
                // (1, 3, 5).
                const char c = row.expected[std::size_t(y)][x];
                EXPECT_EQ(c == '.' ? Rgb{} : PaletteColour(c - '0'), got.at(x, y)) << x << "," << y;
            }
    }
}

TEST(BmpPicture, ThumbnailLayoutWithUnpaddedRowsLoads) {
    // The in-memory thumbnail: 54-byte headers, then 80 x 60 rows of 240 bytes, bottom-up.
    const Image image = Pattern(80, 60);
    BmpOptions o;
    const Bytes file = MakeBmp(image, o);
    // Rows of 80 * 3 = 240 bytes are already a multiple of four, so the file has exactly 54 +
    // 14400 = 14454 bytes.
    ASSERT_EQ(54u + 80 * 60 * 3, file.size());
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(file, &picture));
    EXPECT_EQ(0, MaxDifference(image, Pixels(picture.get())));
    SaveFrame("bmp-thumbnail", Pixels(picture.get()));
}
