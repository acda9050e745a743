// AVI thumbnails of every kind of frame the AVI route decodes, on files the ffmpeg CLI wrote:
// each thumbnail is the frame ffmpeg decodes at the same position, scaled by the same rule,
// or, where the frame cannot be decoded into a true picture, no thumbnail (the title route).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/AviFile.h"
#include "runtime/ComPtr.h"
#include "tests/platform/AviBuilder.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TestMedia.h"
#include "tests/video/SavedPicture.h"
#include "tests/video/TempFiles.h"
#include "video/VideoThumbnail.h"

namespace {

constexpr int kFrames = 12;
constexpr int kGop = 5;

// The numbered pattern with a diagonal texture over it, so that a thumbnail shows whether
// the channels, rows and chroma came out right and not only which frame it is.
std::vector<std::uint8_t> TexturedFrames(int width, int height) {
    const std::size_t frameBytes = std::size_t(width) * height * 3;
    std::vector<std::uint8_t> raw(frameBytes * kFrames);
    for (int n = 0; n < kFrames; ++n) {
        std::uint8_t* f = raw.data() + frameBytes * n;
        zmtest::cli::NumberedFrame(f, width, height, n);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    std::uint8_t& v = f[(std::size_t(y) * width + x) * 3 + c];
                    const int shade = ((x * (c + 2) + y * (3 - c) + 5 * n) % 40) - 20;
                    v = std::uint8_t(std::clamp(int(v) + shade, 0, 255));
                }
    }
    return raw;
}

// The thumbnail scaling rule applied to a top-down frame: single-precision steps added once
// per column and row and truncated, rows counted from the bottom; the result bottom-up.
std::vector<std::uint8_t> ScaleLikeThumbnail(const std::vector<std::uint8_t>& topDown, int width,
                                             int height, int w, int h) {
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    const float xStep = float(width) / float(w), yStep = float(height) / float(h);
    float sy = 0.0f;
    for (int r = 0; r < h; ++r, sy += yStep) {
        const int fromBottom = std::min(int(sy), height - 1);
        const std::uint8_t* row = &topDown[std::size_t(height - 1 - fromBottom) * width * 3];
        float sx = 0.0f;
        for (int c = 0; c < w; ++c, sx += xStep) {
            const int col = std::min(int(sx), width - 1);
            std::copy_n(row + std::size_t(col) * 3, 3, &out[(std::size_t(r) * w + c) * 3]);
        }
    }
    return out;
}

struct CodecRow {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg's output options
    int width = 160;
    int height = 120;
    // The thumbnail widens 5-bit channels by a shift, with the low bits zero, where ffmpeg
    // repeats the high bits there: the reference is compared in the channels' 5 bits.
    bool fiveBitChannels = false;
};

// The AVI route decodes these: uncompressed frames in every depth the thumbnail accepts, and
// compressed ones of the codecs listed (a raw YUV layout counts as a codec here).
const CodecRow kDecoded[] = {
    {"uncompressed 24-bit, top-down", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}},
    // Told to write bottom-up rows, the muxer writes the rows it is given: turned over first.
    {"uncompressed 24-bit, bottom-up",
     {"-vf", "vflip", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-flipped_raw_rgb", "1"}},
    {"uncompressed 32-bit", {"-c:v", "rawvideo", "-pix_fmt", "bgra"}},
    {"uncompressed 16-bit 5-5-5", {"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}, 160, 120, true},
    {"uncompressed 24-bit, odd size", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, 161, 121},
    {"YUY2", {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"}},
    {"I420", {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}},
    {"MJPEG", {"-c:v", "mjpeg", "-q:v", "2"}},
    {"MJPEG, odd size", {"-c:v", "mjpeg", "-q:v", "2"}, 161, 121},
    {"MPEG-4 part 2", {"-c:v", "mpeg4", "-q:v", "2", "-g", "5"}},
    {"MPEG-4 part 2 as XVID", {"-c:v", "mpeg4", "-q:v", "2", "-g", "5", "-vtag", "XVID"}},
    {"MPEG-4 v2 (MP42)", {"-c:v", "msmpeg4v2", "-q:v", "2", "-g", "5"}},
    {"MPEG-4 v3 (MP43)", {"-c:v", "msmpeg4", "-q:v", "2", "-g", "5"}},
    {"WMV 8", {"-c:v", "wmv2", "-q:v", "2", "-g", "5"}},
    {"Sorenson H.263 (FLV1)", {"-c:v", "flv", "-q:v", "2", "-g", "5"}},
    {"MPEG-2 video", {"-c:v", "mpeg2video", "-q:v", "2", "-g", "5"}},
    {"H.264", {"-c:v", "libx264", "-qp", "10", "-g", "5", "-bf", "0"}},
    {"HuffYUV 4:2:2", {"-c:v", "huffyuv"}},
    {"HuffYUV RGB with alpha", {"-c:v", "huffyuv", "-pix_fmt", "bgra"}},
    {"HuffYUV RGB, odd size", {"-c:v", "huffyuv", "-pix_fmt", "rgb24"}, 162, 121},
    {"FFV HuffYUV 4:2:0", {"-c:v", "ffvhuff"}},
    {"FFV1 version 1", {"-c:v", "ffv1", "-g", "5"}},
    {"FFV1 version 3, YUV with alpha", {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "yuva420p", "-g", "5"}},
    {"FFV1 10-bit", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-g", "5"}},
    {"FFV1 RGB, odd size", {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0", "-g", "5"}, 161, 121},
    {"Cinepak", {"-c:v", "cinepak", "-g", "5"}},
    {"MS Video 1", {"-c:v", "msvideo1", "-keyint_min", "3"}},
    {"Ut Video RGB with alpha", {"-c:v", "utvideo", "-pix_fmt", "gbrap"}},
    {"Ut Video 4:2:2", {"-c:v", "utvideo", "-pix_fmt", "yuv422p"}},
    {"MagicYUV", {"-c:v", "magicyuv"}},
    {"PNG with a palette", {"-c:v", "png", "-pix_fmt", "pal8"}},
    {"PNG RGB", {"-c:v", "png", "-pix_fmt", "rgb24"}},
    {"ZMBV with a palette", {"-c:v", "zmbv", "-pix_fmt", "pal8", "-keyint_min", "5"}},
    {"ZMBV 32-bit", {"-c:v", "zmbv", "-pix_fmt", "bgr0", "-keyint_min", "5"}},
    {"JPEG-LS", {"-c:v", "jpegls"}},
    {"ASUS V1", {"-c:v", "asv1", "-q:v", "2"}},
    {"Snow", {"-c:v", "snow", "-q:v", "2", "-g", "5"}},
    {"VP8", {"-c:v", "libvpx", "-crf", "4", "-b:v", "4M", "-g", "5"}},
    {"SpeedHQ", {"-c:v", "speedhq"}},
    {"v210 10-bit 4:2:2", {"-c:v", "v210"}},
};

bool MakeAvi(const std::string& path, const CodecRow& row, std::string* why) {
    std::vector<std::string> args{"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                  std::to_string(row.width) + "x" + std::to_string(row.height),
                                  "-r", "25", "-i", "-"};
    args.insert(args.end(), row.encode.begin(), row.encode.end());
    args.insert(args.end(), {"-f", "avi", path});
    return zmtest::cli::Ffmpeg(args, why, TexturedFrames(row.width, row.height));
}

void PrintTo(const CodecRow& row, std::ostream* os) { *os << row.name; }

class AviThumbnailCodec : public testing::TestWithParam<CodecRow> {};

TEST_P(AviThumbnailCodec, ThumbnailIsTheFrameFfmpegDecodesAtThatPositionScaledTheSameWay) {
    const CodecRow& row = GetParam();
    zmtest::TempDir dir;
    const std::string path = dir.Path("clip.avi");
    std::string why;
    ASSERT_TRUE(MakeAvi(path, row, &why)) << why;

    // The frame the thumbnail shows: the first key frame at or after the middle + 1.
    std::unique_ptr<platform::AviFile> avi;
    ASSERT_EQ(S_OK, platform::AviFile::Open(path, &avi));
    const LONG key = avi->FindKeyFrame(avi->Start() + avi->Length() / 2 + 1);
    ASSERT_GE(key, kFrames / 2 + 1);
    const auto frames = zmtest::cli::DecodeFrames(path, row.width, row.height);
    ASSERT_EQ(std::size_t(kFrames), frames.size());
    auto reference = frames[std::size_t(key - avi->Start())];
    if (row.fiveBitChannels)
        for (std::uint8_t& v : reference) v &= 0xF8;

    for (const auto& [w, h] : {std::pair{zm::kLargeThumbnailWidth, zm::kLargeThumbnailHeight},
                               std::pair{zm::kSmallThumbnailWidth, zm::kSmallThumbnailHeight}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        com::ComPtr<IUnknown> picture;
        ASSERT_TRUE(zm::BuildVideoThumbnail(path, w, h, &picture));
        ASSERT_TRUE(picture);
        const zmtest::SavedBitmap bmp = zmtest::Save(picture.get());
        ASSERT_EQ(w, bmp.width);
        ASSERT_EQ(h, bmp.height);
        ASSERT_EQ(std::size_t(w) * h * 3, bmp.pixels.size());
        const auto want = ScaleLikeThumbnail(reference, row.width, row.height, w, h);
        const double psnr = zmtest::cli::PsnrDb(want.data(), bmp.pixels.data(), want.size());
        EXPECT_GE(psnr, 35.0);
        if (w == zm::kLargeThumbnailWidth) {
            EXPECT_EQ(key, zmtest::PatternNumber(bmp.pixels.data(), w, h));
        }
        RecordProperty("psnr_" + std::to_string(w), std::to_string(psnr));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, AviThumbnailCodec, testing::ValuesIn(kDecoded),
                         [](const testing::TestParamInfo<CodecRow>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
