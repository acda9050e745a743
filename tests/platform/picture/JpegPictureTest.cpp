// JPEG files through the picture service: the kinds of stream, and decoding at the scale a
// picture is drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/PictureFile.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/TempDir.h"

using namespace pictest;

namespace {

Image Gradient(int w, int h) {
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at(x, y) = Rgb{std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)),
                                 std::uint8_t((x + y) * 255 / (w + h - 2))};
    return image;
}

Image Greyed(const Image& image) {
    Image grey = image;
    for (auto& p : grey.pixels) p = Rgb{p.g, p.g, p.g};
    return grey;
}

}  // namespace

TEST(JpegPicture, EveryKindOfStreamDecodesToItsColours) {
    const Image image = Gradient(64, 48);
    struct Row {
        const char* name;
        JpegKind kind;
        Image expected;
    } rows[] = {{"baseline", JpegKind::Colour, image},
                {"progressive", JpegKind::Progressive, image},
                {"grey", JpegKind::Grey, Greyed(image)},
                {"CMYK", JpegKind::Cmyk, image},
                {"YCCK", JpegKind::Ycck, image}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(EncodeJpeg(image, row.kind), &picture));
        EXPECT_EQ(64, PixelWidth(picture.get()));
        EXPECT_EQ(48, PixelHeight(picture.get()));
        const Image got = Pixels(picture.get());
        EXPECT_LE(MaxDifference(row.expected, got), 12);
        SaveFrame(std::string("jpeg-") + row.name, got);
    }
}

TEST(JpegPicture, LargePhotoDrawnSmallIsDecodedSmall) {
    const Image image = Gradient(1600, 1200);
    const Bytes file = EncodeJpeg(image, JpegKind::Colour, 90);
    com::ComPtr<IPicture> picture;
    ASSERT_EQ(S_OK, LoadPicture(file, &picture));
    const std::size_t fullDecode = 1600u * 1200u * 4u;
    // Loading keeps the compressed bytes and the eighth-scale decode that checked them.
    EXPECT_LE(platform::PictureKeptBytes(picture.get()), file.size() + 200u * 150u * 4u);

    Canvas small(200, 150, 24, true);
    ASSERT_EQ(S_OK, DrawUpright(picture.get(), small, 0, 0, 200, 150));
    const std::size_t kept = platform::PictureKeptBytes(picture.get());
    EXPECT_LE(kept, file.size() + 200u * 150u * 4u + 4096);  // an eighth-scale decode
    Image expected(200, 150);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) expected.at(x, y) = image.at(x * 8 + 4, y * 8 + 4);
    const Image got = small.Read();
    EXPECT_LE(MaxDifference(expected, got), 16);
    SaveFrame("jpeg-drawn-small", got);

    // Drawn at full size it is decoded at full size, exactly as a direct decode.
    Canvas full(1600, 1200);
    ASSERT_EQ(S_OK, DrawUpright(picture.get(), full, 0, 0, 1600, 1200));
    EXPECT_GE(platform::PictureKeptBytes(picture.get()), fullDecode);
    EXPECT_LE(MaxDifference(image, full.Read()), 12);
}

TEST(JpegPicture, DamagedCodedDataIsRefusedWhenLoading) {
    // Spoil the Huffman table's code counts: the headers still read, the coded data does not.
    Bytes file = EncodeJpeg(Gradient(64, 48), JpegKind::Colour);
    std::size_t dht = 0;
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == std::byte(0xFF) && file[i + 1] == std::byte(0xC4)) {
            dht = i;
            break;
        }
    ASSERT_NE(0u, dht);
    for (std::size_t k = 5; k < 21; ++k) file[dht + k] = std::byte(0);  // no codes of any length
    com::ComPtr<IPicture> picture;
    EXPECT_EQ(CTL_E_INVALIDPICTURE, LoadPicture(file, &picture));
    EXPECT_FALSE(picture);
}

TEST(JpegPicture, ScaleIsTheSmallestThatCoversTheDrawing) {
    const Bytes file = EncodeJpeg(Gradient(800, 600), JpegKind::Colour, 90);
    struct Row {
        int width, height;
        std::size_t decodedPixels;
    } rows[] = {
        {100, 75, 100 * 75}, {101, 75, 200 * 150}, {300, 10, 400 * 300}, {401, 300, 800 * 600}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(file, &picture));
        Canvas canvas(row.width, row.height);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), canvas, 0, 0, row.width, row.height));
        const std::size_t kept = platform::PictureKeptBytes(picture.get()) - file.size();
        EXPECT_EQ(row.decodedPixels * 4, kept);
    }
}

// A progressive stream may repeat its scans without end; each is a pass over the picture, so
// past a limit the stream is refused instead of decoded for minutes.
TEST(JpegPicture, ProgressiveStreamOfEndlessScansIsRefused) {
    const Bytes file = EncodeJpeg(Gradient(64, 48), JpegKind::Progressive);
    // The first scan: from its start-of-scan marker to the marker after its coded data.
    auto marker = [&](std::size_t from, bool startOfScan) {
        for (std::size_t i = from; i + 1 < file.size(); ++i) {
            if (file[i] != std::byte(0xFF)) continue;
            const unsigned next = unsigned(file[i + 1]);
            if (startOfScan ? next == 0xDA
                            : next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                return i;
        }
        return file.size();
    };
    const std::size_t scan = marker(2, true);
    ASSERT_LT(scan, file.size());
    const std::size_t scanEnd =
        marker(scan + 2 + (std::size_t(file[scan + 2]) << 8 | std::size_t(file[scan + 3])), false);
    ASSERT_LT(scanEnd, file.size());
    struct Row {
        const char* name;
        int copies;
        HRESULT expected;
    } rows[] = {{"the first scan repeated a few times", 20, S_OK},
                {"the first scan repeated without end", 2000, CTL_E_INVALIDPICTURE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes repeated(file.begin(), file.begin() + std::ptrdiff_t(scanEnd));
        for (int i = 0; i < row.copies; ++i)
            repeated.insert(repeated.end(), file.begin() + std::ptrdiff_t(scan),
                            file.begin() + std::ptrdiff_t(scanEnd));
        repeated.insert(repeated.end(), file.begin() + std::ptrdiff_t(scanEnd), file.end());
        com::ComPtr<IPicture> picture;
        EXPECT_EQ(row.expected, LoadPicture(repeated, &picture));
    }
}

// A picture read from a file keeps the file's identity instead of its compressed bytes: a
// drawing at a new scale reads the file again and gives what a picture that kept the bytes
// gives. Once the file has changed or gone it is not read: the picture draws the decode it
// has, scaled, and never the new content.
TEST(JpegPicture, PictureOfAFileReadsItAgainOnlyWhileItIsUnchanged) {
    zmtest::TempDir dir;
    const Image image = Gradient(1600, 1200);
    const Bytes file = EncodeJpeg(image, JpegKind::Colour, 90);
    Image other(1600, 1200);
    for (auto& p : other.pixels) p = Rgb{255, 0, 255};
    const Bytes otherFile = EncodeJpeg(other, JpegKind::Colour, 90);
    const std::string path = dir.Path("photo.jpg");
    auto write = [&](const Bytes& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    struct Row {
        const char* name;
        bool remove;  // else rewritten with other content
    } rows[] = {{"rewritten", false}, {"removed", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(file);
        com::ComPtr<IPicture> picture, keeping;
        ASSERT_EQ(S_OK, zm::LoadPictureFile(path, &picture));
        ASSERT_EQ(S_OK, LoadPicture(file, &keeping));
        EXPECT_LE(platform::PictureKeptBytes(picture.get()), 200u * 150u * 4u + 4096);

        Canvas half(800, 600), halfKeeping(800, 600);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), half, 0, 0, 800, 600));
        ASSERT_EQ(S_OK, DrawUpright(keeping.get(), halfKeeping, 0, 0, 800, 600));
        EXPECT_EQ(0, MaxDifference(halfKeeping.Read(), half.Read()));
        EXPECT_EQ(800u * 600u * 4u, platform::PictureKeptBytes(picture.get()));

        if (row.remove)
            std::filesystem::remove(path);
        else
            write(otherFile);
        Canvas full(1600, 1200);
        ASSERT_EQ(S_OK, DrawUpright(picture.get(), full, 0, 0, 1600, 1200));
        EXPECT_LE(MaxDifference(image, full.Read()), 16);
        EXPECT_EQ(800u * 600u * 4u, platform::PictureKeptBytes(picture.get()));
    }
}
