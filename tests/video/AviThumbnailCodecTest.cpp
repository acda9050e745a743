// AVI thumbnails of every kind of frame the AVI route decodes, on files the ffmpeg CLI wrote:
// each thumbnail is the frame ffmpeg decodes at the same position, scaled by the same rule,
// or, where the frame cannot be decoded into a true picture, no thumbnail (the title route).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/video/AviFile.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/platform/video/AviBuilder.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/video/SavedPicture.h"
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
    {"MPEG-4 Visual", {"-c:v", "mpeg4", "-q:v", "2", "-g", "5"}},
    {"MPEG-4 Visual as XVID", {"-c:v", "mpeg4", "-q:v", "2", "-g", "5", "-vtag", "XVID"}},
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
    {"FFV1 version 3, YUV with alpha",
     {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "yuva420p", "-g", "5"}},
    {"FFV1 10-bit", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-g", "5"}},
    {"FFV1 RGB, odd size",
     {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0", "-g", "5"},
     161,
     121},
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
    std::vector<std::string> args{
        "-f",    "rawvideo", "-pix_fmt",
        "bgr24", "-s",       std::to_string(row.width) + "x" + std::to_string(row.height),
        "-r",    "25",       "-i",
        "-"};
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

namespace {

// The samples of an AVI file the CLI wrote, rebuilt into a file of our own layout.
zmtest::AviSpec Reindexed(const std::string& path) {
    zmtest::AviSpec spec;
    std::unique_ptr<platform::AviFile> avi;
    EXPECT_EQ(S_OK, platform::AviFile::Open(path, &avi));
    if (!avi) return spec;
    const auto format = avi->Format();
    std::int32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::memcpy(&width, format.data() + 4, 4);
    std::memcpy(&height, format.data() + 8, 4);
    std::memcpy(&bits, format.data() + 14, 2);
    std::memcpy(&spec.compression, format.data() + 16, 4);
    spec.width = width, spec.height = height, spec.bits = bits;
    spec.handler = avi->StreamInfo().handler;
    spec.formatExtra.assign(format.begin() + 40, format.end());
    for (LONG i = avi->Start(); i < avi->Start() + avi->Length(); ++i) {
        std::vector<std::uint8_t> sample(std::size_t(avi->SampleSize(i)));
        LONG got = 0;
        EXPECT_EQ(S_OK, avi->Read(i, sample, &got));
        spec.frames.push_back(sample);
        spec.keys.push_back(avi->IsKeyFrame(i));
    }
    return spec;
}

}  // namespace

// Frames that decode to no true picture on their own: the AVI route fails, so the large
// icon becomes the title drawing and there is no small icon.
TEST(AviThumbnailRoute, FramesThatDoNotDecodeOnTheirOwnGiveNoThumbnail) {
    zmtest::TempDir dir;
    std::string why;
    struct Made {
        std::string path;
        CodecRow encode;
    };
    Made made[] = {{dir.Path("mp43.avi"), {"", {"-c:v", "msmpeg4", "-g", "12"}}},
                   {dir.Path("wmv2.avi"), {"", {"-c:v", "wmv2", "-g", "12"}}},
                   {dir.Path("flv1.avi"), {"", {"-c:v", "flv", "-g", "12"}}},
                   {dir.Path("mpeg4.avi"), {"", {"-c:v", "mpeg4", "-g", "12"}}},
                   {dir.Path("h264.avi"), {"", {"-c:v", "libx264", "-g", "12", "-bf", "0"}}},
                   {dir.Path("pal8.avi"), {"", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}}}};
    for (const Made& m : made) ASSERT_TRUE(MakeAvi(m.path, m.encode, &why)) << why;
    const std::string &mp43 = made[0].path, &wmv2 = made[1].path, &flv1 = made[2].path,
                      &mpeg4 = made[3].path, &h264 = made[4].path, &pal8 = made[5].path;
    auto everyFrameKey = [&](const std::string& path) {
        zmtest::AviSpec spec = Reindexed(path);
        spec.keys.clear();
        return zmtest::BuildAvi(spec);
    };
    auto halved = [&](const std::string& path) {
        zmtest::AviSpec spec = Reindexed(path);
        for (auto& frame : spec.frames) frame.resize(frame.size() / 2);
        return zmtest::BuildAvi(spec);
    };
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        // Uncompressed frames go straight to the scaling, which takes 16, 24 and 32 bits only.
        {"uncompressed 8-bit with a colour table", pal8},
        // An index that calls every frame a key frame: the frame found is predicted from
        // frames the decoder never got (these decoders still hand out a picture).
        {"MPEG-4 v3 predicted frame indexed as a key frame",
         dir.Write("mp43-keys.avi", everyFrameKey(mp43))},
        {"WMV 8 predicted frame indexed as a key frame",
         dir.Write("wmv2-keys.avi", everyFrameKey(wmv2))},
        {"Sorenson H.263 predicted frame indexed as a key frame",
         dir.Write("flv1-keys.avi", everyFrameKey(flv1))},
        {"H.264 predicted frame indexed as a key frame",
         dir.Write("h264-keys.avi", everyFrameKey(h264))},
        // Cut samples: the decoders report the damage.
        {"MPEG-4 key frame cut short", dir.Write("mpeg4-cut.avi", halved(mpeg4))},
        {"H.264 key frame cut short", dir.Write("h264-cut.avi", halved(h264))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        com::ComPtr<IUnknown> picture;
        EXPECT_FALSE(zm::BuildVideoThumbnail(row.path, zm::kLargeThumbnailWidth,
                                             zm::kLargeThumbnailHeight, &picture));
        EXPECT_FALSE(picture);
        com::ComPtr<IMediaObject> file;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
        const std::u16string wide = com::Utf8ToUtf16(row.path);
        ASSERT_EQ(S_OK, file->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
        IUnknown* small = nullptr;
        EXPECT_EQ(MEDIA_E_THUMBNAIL, file->GetSmallMediaIcon(&small));
        EXPECT_EQ(nullptr, small);
    }
}

// Frames of colour-table indexes carry no colours of their own: the decoder gets the stream's
// colour table, from the codec data or beside each sample as the codec wants it, and the
// thumbnail shows the colours ffmpeg shows (the frame's indexes looked up in that table).
TEST(AviThumbnailRoute, IndexedFramesUseTheStreamColourTable) {
    constexpr int kWidth = 96, kHeight = 72, kRun = 6;
    std::vector<std::uint8_t> table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(),
                     {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 13 + 40), 0});
    // Frame n, row y from the top, run x: one index for kRun pixels.
    auto index = [](int n, int y, int run) { return std::uint8_t(run * 11 + y * 3 + n * 29); };
    struct Row {
        const char* name;
        std::uint32_t compression;
        std::vector<std::uint8_t> (*sample)(int n, std::uint8_t (*index)(int, int, int));
    };
    const Row rows[] = {
        // Bottom-up rows of (count, index) runs, each row ended by 0 0, the frame by 0 1.
        {"8-bit run-length coding", 1,
         [](int n, std::uint8_t (*index)(int, int, int)) {
             std::vector<std::uint8_t> out;
             for (int y = kHeight - 1; y >= 0; --y) {
                 for (int r = 0; r < kWidth / kRun; ++r)
                     out.insert(out.end(), {std::uint8_t(kRun), index(n, y, r)});
                 out.insert(out.end(), {0, 0});
             }
             out.back() = 1;
             return out;
         }},
        // One plane of top-down rows: the rows' 16-bit big-endian sizes, then each row as
        // runs (a count byte of 257 - length, then the repeated byte).
        {"8BPS, 8 bits", zmtest::FourCC("8BPS"),
         [](int n, std::uint8_t (*index)(int, int, int)) {
             std::vector<std::uint8_t> out;
             constexpr int rowBytes = 2 * kWidth / kRun;
             for (int y = 0; y < kHeight; ++y) out.insert(out.end(), {0, std::uint8_t(rowBytes)});
             for (int y = 0; y < kHeight; ++y)
                 for (int r = 0; r < kWidth / kRun; ++r)
                     out.insert(out.end(), {std::uint8_t(257 - kRun), index(n, y, r)});
             return out;
         }},
    };
    zmtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zmtest::AviSpec spec;
        spec.width = kWidth, spec.height = kHeight, spec.bits = 8;
        spec.compression = spec.handler = row.compression;
        spec.formatExtra = table;
        for (int n = 0; n < kFrames; ++n) spec.frames.push_back(row.sample(n, index));
        const std::string path = dir.Write("indexed.avi", zmtest::BuildAvi(spec));
        const auto frames = zmtest::cli::DecodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(std::size_t(kFrames), frames.size());
        // ffmpeg's picture is the one the samples describe.
        const int n = kFrames / 2 + 1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(0, std::memcmp(&table[4 * index(n, y, x / kRun)],
                                         &frames[n][(std::size_t(y) * kWidth + x) * 3], 3))
                    << "ffmpeg's decode at " << x << "," << y;
        com::ComPtr<IUnknown> picture;
        ASSERT_TRUE(zm::BuildVideoThumbnail(path, zm::kLargeThumbnailWidth,
                                            zm::kLargeThumbnailHeight, &picture));
        const zmtest::SavedBitmap bmp = zmtest::Save(picture.get());
        ASSERT_EQ(std::size_t(zm::kLargeThumbnailWidth) * zm::kLargeThumbnailHeight * 3,
                  bmp.pixels.size());
        const auto want = ScaleLikeThumbnail(frames[n], kWidth, kHeight, zm::kLargeThumbnailWidth,
                                             zm::kLargeThumbnailHeight);
        EXPECT_GE(zmtest::cli::PsnrDb(want.data(), bmp.pixels.data(), want.size()), 35.0);
    }
}
