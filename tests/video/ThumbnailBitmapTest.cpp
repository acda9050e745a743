// Thumbnail scaling and the BMP file handed to the picture decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "video/ThumbnailBitmap.h"

namespace {

// Builds the 40-byte BITMAPINFOHEADER byte by byte in little-endian order: 2835 is 0x0B13 and is
// stored as 13 0B 00 00. A negative height wraps to its two's complement form, so -2 becomes
// 0xFFFFFFFE, which marks a top-down frame.
std::array<std::uint8_t, 40> InfoHeader(int width, int height, int bits) {
    std::array<std::uint8_t, 40> h{};
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, std::uint32_t(width));
    put32(8, std::uint32_t(height));
    h[12] = 1;
    h[14] = std::uint8_t(bits);
    // The last four fields get different values, so a test that reads them back notices if two
    // were swapped.
    put32(24, 2835);
    put32(28, 2836);
    put32(32, 7);
    put32(36, 3);
    return h;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, as a value of 0x80 or more shifted by
    // 24 would not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST(ThumbnailBitmap, Uncompressed320x240TakesEveryFourthPixelOfEveryFourthRow) {
    const int w = 320, h = 240;
    std::vector<std::uint8_t> frame(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // No row padding is needed, since 320 x 3 = 960 is already a multiple of 4. Every
            // pixel encodes its own position, so the thumbnail shows which source pixel was taken.
            std::uint8_t* p = &frame[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x ^ y);
        }
    std::vector<std::uint8_t> out(80 * 60 * 3);
    const auto header = InfoHeader(w, h, 24);
    ASSERT_TRUE(zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(header), 80, 60, out));
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 80; ++c) {
            const std::uint8_t* p = &out[(std::size_t(r) * 80 + c) * 3];
            // Positions wrap at 256 on both sides of the comparison: column 79 comes from x = 316,
            // which is stored as 60.
            ASSERT_EQ(std::uint8_t(4 * c), p[0]) << r << "," << c;
            ASSERT_EQ(std::uint8_t(4 * r), p[1]) << r << "," << c;
            ASSERT_EQ(std::uint8_t((4 * c) ^ (4 * r)), p[2]) << r << "," << c;
        }
}

TEST(ThumbnailBitmap, PixelDepthsConvertToBlueGreenRed) {
    struct Row {
        const char* name;
        int bits;
        std::vector<std::uint8_t> pixel;
        std::array<std::uint8_t, 3> expected;
    };
    // 16-bit pixels hold 5 bits per colour, and each is moved up by 3 bits: the bytes 00 7C form
    // 0x7C00, red is 31, and 31 x 8 = 0xF8. The low bits stay 0, so white comes out as 0xF8 and
    // not 0xFF.
    const Row rows[] = {
        {"16-bit pure red", 16, {0x00, 0x7C}, {0x00, 0x00, 0xF8}},
        {"16-bit pure blue", 16, {0x1F, 0x00}, {0xF8, 0x00, 0x00}},
        {"16-bit white, top bit ignored", 16, {0xFF, 0xFF}, {0xF8, 0xF8, 0xF8}},
        {"24-bit as it is", 24, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {"32-bit drops the fourth byte", 32, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A 1 x 1 frame: its row is padded to 4 bytes.
        std::vector<std::uint8_t> frame(4, 0);
        std::memcpy(frame.data(), row.pixel.data(), row.pixel.size());
        // The single source pixel is enlarged to 2 x 2, so all four output pixels must equal it.
        // The output rows have no padding, hence 12 bytes.
        std::vector<std::uint8_t> out(3 * 2 * 2);
        ASSERT_TRUE(zm::ScaleFrameToThumbnail(
            frame, zm::ReadFrameLayout(InfoHeader(1, 1, row.bits)), 2, 2, out));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(0, std::memcmp(&out[i * 3], row.expected.data(), 3)) << "pixel " << i;
    }
}

TEST(ThumbnailBitmap, OtherDepthsAndEmptyFramesFail) {
    // 64 bytes are more than any of these formats needs, so the failures come from the depth or
    // the zero dimension and not from missing data.
    std::vector<std::uint8_t> frame(64, 0);
    std::vector<std::uint8_t> out(12);
    EXPECT_FALSE(
        zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(InfoHeader(2, 2, 8)), 2, 2, out));
    EXPECT_FALSE(
        zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(InfoHeader(0, 2, 24)), 2, 2, out));
    EXPECT_FALSE(
        zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(InfoHeader(2, 0, 24)), 2, 2, out));
}

TEST(ThumbnailBitmap, FrameShorterThanItsFormatLeavesTheMissingPixelsWhite) {
    // A 4 x 4 24-bit frame needs 48 bytes; only the first row (12 bytes) is there.
    std::vector<std::uint8_t> frame(12, 0x10);
    std::vector<std::uint8_t> out(4 * 4 * 3);
    ASSERT_TRUE(
        zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(InfoHeader(4, 4, 24)), 4, 4, out));
    // Both images are bottom-up and of equal size, so the one row present lands in the first 12
    // output bytes. The other 36 stay white, and the call still succeeds.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(0x10, out[i]);
    for (std::size_t i = 12; i < out.size(); ++i) EXPECT_EQ(0xFF, out[i]);
}

TEST(ThumbnailBitmap, TopDownFrameStillGivesABottomUpThumbnail) {
    // 1 x 2 frame, top row first: top is red, bottom is blue.
    std::vector<std::uint8_t> frame = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
    // Each source row is 3 bytes plus 1 of padding, so the blue row starts at byte 4. The output
    // has no padding and begins with the bottom row, so blue comes first.
    std::vector<std::uint8_t> out(1 * 2 * 3);
    ASSERT_TRUE(
        zm::ScaleFrameToThumbnail(frame, zm::ReadFrameLayout(InfoHeader(1, -2, 24)), 1, 2, out));
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0xFF}), out);
}

TEST(ThumbnailBitmap, BmpHeadersDescribeAnUnpadded24BitImage) {
    for (auto [w, h] : {std::pair{80, 60}, std::pair{40, 30}}) {
        SCOPED_TRACE(w);
        std::vector<std::uint8_t> block(zm::ThumbnailBmpBytes(w, h));
        // The source header says 320 x 240 at 16 bits, so size or depth copied from it by mistake
        // would fail the checks below.
        zm::WriteThumbnailBmpHeaders(InfoHeader(320, 240, 16), w, h, block);
        EXPECT_EQ('B', block[0]);
        EXPECT_EQ('M', block[1]);
        // For 80 x 60 this is 14400 + 54 = 14454. Rows of 240 and 120 bytes are multiples of 4, so
        // both sizes are valid BMP images without padding.
        EXPECT_EQ(std::uint32_t(w * h * 3 + 54), Get32(block, 2));
        EXPECT_EQ(0u, Get32(block, 6));
        EXPECT_EQ(54u, Get32(block, 10));
        EXPECT_EQ(40u, Get32(block, 14));
        EXPECT_EQ(std::uint32_t(w), Get32(block, 18));
        EXPECT_EQ(std::uint32_t(h), Get32(block, 22));
        EXPECT_EQ(1, block[26]);
        EXPECT_EQ(24, block[28]);
        EXPECT_EQ(0u, Get32(block, 30));
        EXPECT_EQ(std::uint32_t(w * h * 3), Get32(block, 34));
        // Resolution and colour counts come from the frame's header.
        EXPECT_EQ(2835u, Get32(block, 38));
        EXPECT_EQ(2836u, Get32(block, 42));
        EXPECT_EQ(7u, Get32(block, 46));
        EXPECT_EQ(3u, Get32(block, 50));
    }
}
