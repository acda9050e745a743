// Loading a picture at the pixel limit and drawing its first small frame stays within a bound
// of memory, whatever the format: the decoders write into the picture's own bitmap (no second
// copy of the pixels or of the file), and a JPEG stream whose decoding would keep more than a
// bound of coefficients is refused (E_OUTOFMEMORY from the decoder). Each load runs in a child process, whose
// peak resident set is its own. The files are made row by row, so they cost little to make.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    for (std::uint32_t v : {40u, std::uint32_t(kSide), std::uint32_t(kSide)}) pictest::Put32(file, v);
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
        {"progressive JPEG, colour at half resolution", "big420.jpg",
         [](const std::string& p) { return WriteProgressiveJpeg(p, kSide, 2); }, S_OK},
        // Its coefficients alone would take 600 MB.
        {"progressive JPEG, colour at full resolution", "big444.jpg",
         [](const std::string& p) { return WriteProgressiveJpeg(p, kSide, 1); },
         MEDIA_E_PICTURE},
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
