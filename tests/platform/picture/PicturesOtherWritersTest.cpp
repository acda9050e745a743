// Pictures as other programs write them, through the picture service, against the ffmpeg
// CLI's decode of the same file: JPEG in every chroma sampling cjpeg writes, and GIF whose
// LZW code table fills up and is used full before (or without) a clear code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/FfmpegCli.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/TempDir.h"

using namespace pictest;

namespace {

void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

Bytes ReadFile(const std::string& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::byte buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// A binary PPM as an image.
Image FromPpm(const std::vector<std::uint8_t>& ppm, int width, int height) {
    const std::size_t pixels = std::size_t(width) * height;
    if (ppm.size() < pixels * 3) return Image();
    const std::uint8_t* p = ppm.data() + ppm.size() - pixels * 3;  // the pixels end the file
    Image image(width, height);
    for (std::size_t i = 0; i < pixels; ++i)
        image.pixels[i] = Rgb{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    return image;
}

// What the ffmpeg CLI decodes from the file, as an image.
Image FfmpegDecode(const std::string& path, int width, int height) {
    const auto frames = zmtest::cli::DecodeFrames(path, width, height);
    Image image(width, height);
    if (frames.empty()) return Image();
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = Rgb{frames[0][3 * i + 2], frames[0][3 * i + 1], frames[0][3 * i]};
    return image;
}

double Psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    double e = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        for (const auto& [p, q] :
             {std::pair{a.pixels[i].r, b.pixels[i].r}, std::pair{a.pixels[i].g, b.pixels[i].g},
              std::pair{a.pixels[i].b, b.pixels[i].b}})
            e += (double(p) - q) * (double(p) - q);
    if (e == 0) return 200;
    return 10 * std::log10(255.0 * 255.0 * 3.0 * double(a.pixels.size()) / e);
}

// A photograph-like picture, as a binary PPM: smooth colour ramps and waves.
std::vector<std::uint8_t> Ppm(int width, int height) {
    const std::string head =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            out.push_back(std::uint8_t(x * 255 / (width - 1)));
            out.push_back(std::uint8_t(128 + 100 * std::sin(x * 0.11 + y * 0.07)));
            out.push_back(std::uint8_t(y * 255 / (height - 1)));
        }
    return out;
}

// ---- GIF with the code table used full ----------------------------------------------------

// Codes packed least significant bit first, as GIF's LZW data is.
struct CodeWriter {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    void Put(unsigned code, int width) {
        bits |= std::uint32_t(code) << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8) bytes.push_back(std::uint8_t(bits));
    }
    void Flush() {
        if (count > 0) bytes.push_back(std::uint8_t(bits));
        bits = 0, count = 0;
    }
};

// LZW of 8-bit indices with 12-bit codes at most. When the table fills (4096 codes), no clear
// code follows: coding goes on with the full table, and a clear code comes lateClear codes
// later (never when 0), after which the table fills again from the start.
std::vector<std::uint8_t> LzwWithFullTable(const std::vector<std::uint8_t>& indices,
                                           int lateClear) {
    constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096;
    constexpr int kMaxWidth = 12;
    CodeWriter out;
    std::unordered_map<std::uint32_t, unsigned> table;
    unsigned next = kFirst;
    int width = 9, codesAtFullTable = 0;
    out.Put(kClear, width);
    unsigned prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t key = prefix << 8 | indices[i];
        if (const auto found = table.find(key); found != table.end()) {
            prefix = found->second;
            continue;
        }
        out.Put(prefix, width);
        if (next < kTableSize) {
            table[key] = next++;
            // The reader adds each entry one code later than the writer: it reads the next
            // code at the wider width once the table has outgrown the current one.
            if (next > (1u << width) && width < kMaxWidth) ++width;
        } else if (++codesAtFullTable == lateClear) {
            out.Put(kClear, width);
            table.clear();
            next = kFirst, width = 9, codesAtFullTable = 0;
        }
        prefix = indices[i];
    }
    out.Put(prefix, width);
    out.Put(kEnd, width);
    out.Flush();
    return out.bytes;
}

// A GIF89a of one frame over the whole screen with a 256-colour global table.
std::vector<std::uint8_t> GifFile(int width, int height, const std::vector<Rgb>& palette,
                                  const std::vector<std::uint8_t>& lzw) {
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&](int v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    u16(width), u16(height);
    out.insert(out.end(), {0xF7, 0, 0});  // a global table of 2^(7+1) entries, 8-bit colour
    for (const Rgb& c : palette) out.insert(out.end(), {c.r, c.g, c.b});
    out.push_back(0x2C);
    u16(0), u16(0), u16(width), u16(height);
    out.push_back(0);  // no local table, not interlaced
    out.push_back(8);  // the LZW minimum code size
    for (std::size_t at = 0; at < lzw.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzw.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), lzw.begin() + std::ptrdiff_t(at),
                   lzw.begin() + std::ptrdiff_t(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

}  // namespace

TEST(PicturesOtherWriters, JpegInEveryChromaSamplingMatchesTheFfmpegDecode) {
    constexpr int kWidth = 160, kHeight = 120;
    // ffmpeg's decoder interpolates chroma its own way where libjpeg repeats it. For 4:1:0 its
    // picture and libjpeg's lie alike from the source (about 33.7 dB each), and about 32.7 dB
    // from each other: that row's bar against ffmpeg is lower.
    const struct {
        const char* name;
        const char* sampling;  // cjpeg's factors of the luma component
        double ffmpegPsnr;
    } rows[] = {{"4:4:4", "1x1", 35}, {"4:2:2", "2x1", 35}, {"4:2:0", "2x2", 35},
                {"4:4:0", "1x2", 35}, {"4:1:1", "4x1", 35}, {"4:1:0", "4x2", 30}};
    zmtest::TempDir folder;
    const auto ppm = Ppm(kWidth, kHeight);
    WriteFile(folder.Path("source.ppm"), ppm.data(), ppm.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string jpeg = folder.Path(std::string(row.sampling) + ".jpg");
        const auto made = zmtest::cli::Run("cjpeg", {"-quality", "92", "-sample", row.sampling,
                                                     "-outfile", jpeg, folder.Path("source.ppm")});
        ASSERT_EQ(0, made.status) << made.err;
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(ReadFile(jpeg), &picture));
        ASSERT_EQ(kWidth, PixelWidth(picture.get()));
        ASSERT_EQ(kHeight, PixelHeight(picture.get()));
        const Image got = Pixels(picture.get());
        // djpeg decodes with the same transform and upsampling: the same picture exactly.
        const auto djpeg = zmtest::cli::Run("djpeg", {"-pnm", jpeg});
        ASSERT_EQ(0, djpeg.status) << djpeg.err;
        EXPECT_EQ(0, MaxDifference(FromPpm(djpeg.out, kWidth, kHeight), got));
        EXPECT_GE(Psnr(FfmpegDecode(jpeg, kWidth, kHeight), got), row.ffmpegPsnr);
        SaveFrame(std::string("jpeg-sampling-") + row.sampling, got);
    }
}

TEST(PicturesOtherWriters, GifWhoseCodeTableFillsMatchesTheFfmpegDecode) {
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<Rgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[std::size_t(i)] =
            Rgb{std::uint8_t(i), std::uint8_t(i * 37), std::uint8_t(255 - i * 3)};
    // Noise in all 256 colours: few strings repeat, so the table fills within a few thousand
    // pixels and the rest of the picture is coded with it full.
    std::vector<std::uint8_t> indices(std::size_t(kWidth) * kHeight);
    std::uint32_t state = 12345;
    for (auto& i : indices) {
        state = state * 1664525u + 1013904223u;
        i = std::uint8_t(state >> 24);
    }
    Image coded(kWidth, kHeight);
    for (std::size_t i = 0; i < indices.size(); ++i) coded.pixels[i] = palette[indices[i]];
    zmtest::TempDir folder;
    const struct {
        const char* name;
        int lateClear;  // -1: written by ffmpeg's GIF encoder from the coded picture
    } rows[] = {{"clear code long after the table filled", 20000},
                {"no clear code after it filled", 0},
                {"ffmpeg's encoder", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.Path("full.gif");
        if (row.lateClear >= 0) {
            const auto gif =
                GifFile(kWidth, kHeight, palette, LzwWithFullTable(indices, row.lateClear));
            WriteFile(path, gif.data(), gif.size());
            // The file says what it was meant to: ffmpeg reads back the picture coded into it.
            ASSERT_EQ(0, MaxDifference(coded, FfmpegDecode(path, kWidth, kHeight)));
        } else {
            std::vector<std::uint8_t> rgb;
            for (const Rgb& c : coded.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
            std::string why;
            ASSERT_TRUE(zmtest::cli::Ffmpeg(
                {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x240", "-i", "-", "-vf",
                 "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0[p];"
                 "[b][p]paletteuse=dither=none",
                 "-frames:v", "1", path},
                &why, rgb))
                << why;
        }
        com::ComPtr<IPicture> picture;
        ASSERT_EQ(S_OK, LoadPicture(ReadFile(path), &picture));
        EXPECT_EQ(0, MaxDifference(FfmpegDecode(path, kWidth, kHeight), Pixels(picture.get())));
    }
}
