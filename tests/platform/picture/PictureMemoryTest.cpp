// Loading a picture at the pixel limit and drawing its first small frame stays within a bound
// of memory, whatever the format: the decoders write into the picture's own bitmap (no second
// copy of the pixels or of the file), and a JPEG stream whose decoding would keep more than a
// bound of coefficients is refused (E_OUTOFMEMORY from the decoder). Each load runs in a child
// process, whose peak resident set is its own. The files are made row by row, so they cost little
// to make.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "core/PictureFile.h"
#include "core/ResultCodes.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kSide = 10000;  // 100 million pixels: the default limit
constexpr long kPeakBoundMB = 512;

bool WritePng(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(kSide) * 3);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = png_byte(0x40 * (i % 3 + 1));
    for (int y = 0; y < kSide; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    return int(std::fwrite(data, 1, std::size_t(n), static_cast<std::FILE*>(gif->UserData)));
}

bool WriteGif(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    int error = 0;
    GifFileType* gif = EGifOpen(f, GifWrite, &error);
    GifColorType colours[2] = {{0, 0, 0}, {64, 128, 192}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    bool ok = gif && map && EGifPutScreenDesc(gif, kSide, kSide, 1, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(kSide, 1);
    for (int y = 0; ok && y < kSide; ++y) ok = EGifPutLine(gif, line.data(), kSide) == GIF_OK;
    if (gif) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return std::fclose(f) == 0 && ok;
}

// Eight-bit run-length coded: each row runs of one palette index, then an end of line.
bool WriteRle8Bmp(const std::string& path) {
    pictest::Bytes pixels;
    for (int y = 0; y < kSide; ++y) {
        for (int left = kSide; left > 0; left -= 255) {
            pictest::Put16(pixels, unsigned(left > 255 ? 255 : left) | 1u << 8);
        }
        pictest::Put16(pixels, 0);  // end of line
    }
    pictest::Put16(pixels, 1u << 8);  // end of bitmap
    const std::uint32_t offset = 14 + 40 + 2 * 4;
    pictest::Bytes file;
    pictest::PutBytes(file, "BM", 2);
    pictest::Put32(file, offset + std::uint32_t(pixels.size()));
    pictest::Put32(file, 0);
    pictest::Put32(file, offset);
    for (std::uint32_t v : {40u, std::uint32_t(kSide), std::uint32_t(kSide)})
        pictest::Put32(file, v);
    pictest::Put16(file, 1);  // planes
    pictest::Put16(file, 8);  // bits a pixel
    pictest::Put32(file, 1);  // run-length coded, eight bits
    pictest::Put32(file, std::uint32_t(pixels.size()));
    for (std::uint32_t v : {2835u, 2835u, 2u, 0u}) pictest::Put32(file, v);
    pictest::Put32(file, 0);           // index 0: black
    pictest::Put32(file, 0x004080C0);  // index 1
    file.insert(file.end(), pixels.begin(), pixels.end());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// Uncompressed, 24 bits a pixel: a 300 MB file, a gradient so that rows differ.
bool WriteBmp24(const std::string& path) {
    const std::uint32_t stride = (kSide * 3 + 3) & ~3u, offset = 14 + 40;
    const std::uint64_t size = std::uint64_t(stride) * kSide;
    pictest::Bytes head;
    pictest::PutBytes(head, "BM", 2);
    pictest::Put32(head, std::uint32_t(offset + size));
    pictest::Put32(head, 0);
    pictest::Put32(head, offset);
    for (std::uint32_t v : {40u, std::uint32_t(kSide), std::uint32_t(kSide)})
        pictest::Put32(head, v);
    pictest::Put16(head, 1);
    pictest::Put16(head, 24);
    for (std::uint32_t v : {0u, std::uint32_t(size), 2835u, 2835u, 0u, 0u}) pictest::Put32(head, v);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = 0; ok && y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            row[std::size_t(x) * 3] = std::uint8_t(x * 255 / kSide);
            row[std::size_t(x) * 3 + 1] = std::uint8_t(y * 255 / kSide);
            row[std::size_t(x) * 3 + 2] = 0x80;
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// A progressive JPEG of one colour; sampling 1 keeps colour at full resolution (4:4:4), 2
// halves it both ways (4:2:0).
bool WriteProgressiveJpeg(const std::string& path, int side, int sampling) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(side);
    c.image_height = JDIMENSION(side);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sampling;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(side) * 3);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(0x40 * (i % 3 + 1));
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

struct Outcome {
    HRESULT load = E_FAIL;
    HRESULT draw = E_FAIL;
    long peakMB = 0;
};

// Loads the file as stills do and draws it into a 320 x 240 frame, in a child process.
Outcome LoadAndDrawInAChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Outcome o;
        com::ComPtr<IPicture> picture;
        o.load = zm::LoadPictureFile(path, &picture);
        if (o.load == S_OK) {
            pictest::Canvas frame(320, 240, 24, true);
            o.draw = pictest::DrawUpright(picture.get(), frame, 0, 0, 320, 240);
        }
        picture = nullptr;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        o.peakMB = usage.ru_maxrss / 1024;
        const bool sent = ::write(fds[1], &o, sizeof o) == ssize_t(sizeof o);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    Outcome o;
    const bool got = child > 0 && ::read(fds[0], &o, sizeof o) == ssize_t(sizeof o);
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!got) o.load = E_UNEXPECTED;
    return o;
}

}  // namespace

TEST(PictureMemory, APictureAtThePixelLimitLoadsAndDrawsWithinABound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine make the peak meaningless";
#endif
    zmtest::TempDir dir;
    struct Row {
        const char* name;
        const char* file;
        bool (*make)(const std::string&);
        HRESULT load;
    } rows[] = {
        {"PNG", "big.png", WritePng, S_OK},
        {"GIF", "big.gif", WriteGif, S_OK},
        {"run-length BMP", "big.bmp", WriteRle8Bmp, S_OK},
        {"uncompressed BMP", "big24.bmp", WriteBmp24, S_OK},
        {"progressive JPEG, colour at half resolution", "big420.jpg",
         [](const std::string& p) { return WriteProgressiveJpeg(p, kSide, 2); }, S_OK},
        // Its coefficients alone would take 600 MB.
        {"progressive JPEG, colour at full resolution", "big444.jpg",
         [](const std::string& p) { return WriteProgressiveJpeg(p, kSide, 1); }, MEDIA_E_PICTURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.Path(row.file);
        ASSERT_TRUE(row.make(path));
        const Outcome o = LoadAndDrawInAChild(path);
        ASSERT_EQ(row.load, o.load);
        if (row.load == S_OK) {
            EXPECT_EQ(S_OK, o.draw);
        }
        EXPECT_LT(o.peakMB, kPeakBoundMB);
        std::printf("  %s: the load and the first frame peaked at %ld MB\n", row.name, o.peakMB);
        std::remove(path.c_str());
    }
}

// A large uncompressed BMP read from a file is decoded in bands at the scale drawn, reading the
// file again: it draws as the whole decode draws and keeps far less than its file. Once the file
// has changed it is not read again: the picture draws from the decode it has.
TEST(PictureMemory, ALargeBmpIsDecodedInBandsFromItsFileWhileTheFileIsUnchanged) {
    zmtest::TempDir dir;
    constexpr int kWidth = 5000, kHeight = 4500;  // 67.5 MB of rows
    pictest::Image image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.at(x, y) =
                pictest::Rgb{std::uint8_t(x * 255 / kWidth), std::uint8_t(y * 255 / kHeight), 0x80};
    const std::string path = dir.Path("large.bmp");
    // A 24-bit BMP file of the picture, bottom row first.
    auto write = [&](const pictest::Image& picture) {
        const std::uint32_t stride = (kWidth * 3 + 3) & ~3u, offset = 14 + 40;
        pictest::Bytes bmp;
        pictest::PutBytes(bmp, "BM", 2);
        pictest::Put32(bmp, offset + stride * kHeight);
        pictest::Put32(bmp, 0);
        pictest::Put32(bmp, offset);
        for (std::uint32_t v : {40u, std::uint32_t(kWidth), std::uint32_t(kHeight)})
            pictest::Put32(bmp, v);
        pictest::Put16(bmp, 1);
        pictest::Put16(bmp, 24);
        for (std::uint32_t v : {0u, stride * kHeight, 2835u, 2835u, 0u, 0u}) pictest::Put32(bmp, v);
        bmp.resize(offset + std::size_t(stride) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            std::byte* row = bmp.data() + offset + std::size_t(kHeight - 1 - y) * stride;
            for (int x = 0; x < kWidth; ++x) {
                const pictest::Rgb p = picture.at(x, y);
                row[x * 3] = std::byte(p.b);
                row[x * 3 + 1] = std::byte(p.g);
                row[x * 3 + 2] = std::byte(p.r);
            }
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(bmp.size(), std::fwrite(bmp.data(), 1, bmp.size(), f));
        ASSERT_EQ(0, std::fclose(f));
    };
    write(image);
    com::ComPtr<IPicture> banded, whole;
    ASSERT_EQ(S_OK, zm::LoadPictureFile(path, &banded));
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        pictest::Bytes bytes(std::filesystem::file_size(path));
        ASSERT_EQ(bytes.size(), std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        ASSERT_EQ(S_OK, pictest::LoadPicture(bytes, &whole));
    }
    EXPECT_LT(platform::PictureKeptBytes(banded.get()), 8u << 20);

    // Drawn larger than the decode made when loading: the rows are read again, reduced five
    // times, and only that decode is kept.
    pictest::Canvas a(1000, 900), b(1000, 900);
    ASSERT_EQ(S_OK, pictest::DrawUpright(banded.get(), a, 0, 0, 1000, 900));
    ASSERT_EQ(S_OK, pictest::DrawUpright(whole.get(), b, 0, 0, 1000, 900));
    EXPECT_LE(pictest::MaxDifference(b.Read(), a.Read()), 2);
    const std::size_t kept = platform::PictureKeptBytes(banded.get());
    EXPECT_GE(kept, 1000u * 900u * 4u);
    EXPECT_LE(kept, 1000u * 900u * 4u + 4096);

    pictest::Image other(kWidth, kHeight);
    for (auto& p : other.pixels) p = pictest::Rgb{255, 0, 255};
    write(other);
    pictest::Canvas c(2500, 2250), d(2500, 2250);
    ASSERT_EQ(S_OK, pictest::DrawUpright(banded.get(), c, 0, 0, 2500, 2250));
    ASSERT_EQ(S_OK, pictest::DrawUpright(whole.get(), d, 0, 0, 2500, 2250));
    EXPECT_LE(pictest::MaxDifference(d.Read(), c.Read()), 8);
    EXPECT_EQ(kept, platform::PictureKeptBytes(banded.get()));
}
