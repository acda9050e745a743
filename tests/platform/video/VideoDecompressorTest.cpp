// The video decompressor: uncompressed depths to 24 bits, negotiation, and compressed samples
// of AVI files written by FFmpeg's muxer (MJPEG, MPEG-4 Visual, H.264).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/video/AviFile.h"
#include "platform/video/VideoDecompressor.h"
#include "tests/platform/video/AviBuilder.h"
#include "tests/support/TestMedia.h"

using namespace platform;

namespace {

// Drives the decompressor from a stream format to a finished 24-bit bitmap. Format builds the
// bytes of a bitmap header plus palette or masks, Locate turns them into a decompressor, and
// Decode runs the session in its required order: GetFormat, Query, Begin, Decompress, End.
// Hand-written pixel tables cover uncompressed input and refusals, while the muxed-file tests
// write an AVI, read a sample through AviFile and decode that. The frame tests compare whole
// buffers or numbered patterns, so wrong row order, padding or channel order shows up as a
// mismatch.
std::vector<std::uint8_t> Format(int width, int height, int bits, DWORD compression,
                                 std::vector<std::uint8_t> extra = {}) {
    BITMAPINFOHEADER h{};
    // The size stays 40 even when extra bytes follow, so a palette or masks are found only through
    // the length of the whole vector.
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = compression;
    std::vector<std::uint8_t> out(40 + extra.size());
    std::memcpy(out.data(), &h, 40);
    std::copy(extra.begin(), extra.end(), out.begin() + 40);
    return out;
}

// Returns null when no decompressor takes the format, so callers assert the pointer before using
// it.
std::unique_ptr<VideoDecompressor> Locate(const std::vector<std::uint8_t>& format,
                                          DWORD handler = 0) {
    return ICLocate(ICTYPE_VIDEO, handler, format, nullptr, ICMODE_DECOMPRESS);
}

// Negotiates the output as a thumbnail builder does and decodes one sample.
std::vector<std::uint8_t> Decode(VideoDecompressor& d, std::span<const std::uint8_t> sample,
                                 ICRESULT* result, BITMAPINFOHEADER* outFormat = nullptr) {
    BITMAPINFOHEADER out{};
    EXPECT_EQ(ICERR_OK, d.GetFormat(&out));
    EXPECT_EQ(ICERR_OK, d.Query(out));
    EXPECT_EQ(ICERR_OK, d.Begin(out));
    // The buffer size comes from the header GetFormat filled in, so that call has to come first.
    std::vector<std::uint8_t> frame(out.biSizeImage);
    *result = d.Decompress(0, sample, frame);
    // A refused sample is offered once more, flagged as not a key frame, and the caller sees only
    // the second result.
    if (*result != ICERR_OK) *result = d.Decompress(ICDECOMPRESS_NOTKEYFRAME, sample, frame);
    EXPECT_EQ(ICERR_OK, d.End());
    if (outFormat) *outFormat = out;
    return frame;
}

TEST(VideoDecompressor, UncompressedDepthsBecome24BitRows) {
    // Two pixels per row, two rows (bottom row first): red, green / blue, white.
    const struct {
        const char* name;
        int bits;
        DWORD compression;
        std::vector<std::uint8_t> extra;
        // With two pixels a row, 24-bit rows take 6 bytes and pad to 8, 16-bit rows take exactly
        // 4, and palette rows take 2 and pad to 4.
        std::vector<std::uint8_t> pixels;  // rows padded to 4 bytes
    } rows[] = {
        {"24 bit",
         24,
         BI_RGB,
         {},
         {0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 255, 255, 255, 0, 0}},
        {"32 bit, the fourth byte unused",
         32,
         BI_RGB,
         {},
         {0, 0, 255, 9, 0, 255, 0, 9, /**/ 255, 0, 0, 9, 255, 255, 255, 9}},
        {"16 bit 5-5-5", 16, BI_RGB, {}, {0x00, 0x7C, 0xE0, 0x03, /**/ 0x1F, 0x00, 0xFF, 0x7F}},
        {"16 bit 5-6-5 bit fields",
         16,
         BI_BITFIELDS,
         {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
         {0x00, 0xF8, 0xE0, 0x07, /**/ 0x1F, 0x00, 0xFF, 0xFF}},
        {"8 bit palette",
         8,
         BI_RGB,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0},
         {0, 1, 0, 0, /**/ 2, 3, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto format = Format(2, 2, row.bits, row.compression, row.extra);
        auto d = Locate(format);
        ASSERT_TRUE(d);
        ICRESULT r;
        BITMAPINFOHEADER out;
        const auto frame = Decode(*d, row.pixels, &r, &out);
        ASSERT_EQ(ICERR_OK, r);
        EXPECT_EQ(24, out.biBitCount);
        EXPECT_EQ(16u, out.biSizeImage);  // rows of 6 bytes of pixels padded to 8
        // 5-bit channels are shifted up by 3, so full intensity is 0xF8 (6-bit: 0xFC).
        const std::uint8_t full5 = row.bits == 16 ? 0xF8 : 255;
        // Only green differs between the 16-bit layouts: 5-6-5 gives it six bits, so 63 << 2 is
        // 0xFC, while 5-5-5 gives it five, so 31 << 3 is 0xF8. Other depths keep 255.
        const std::uint8_t full6 = row.compression == BI_BITFIELDS ? 0xFC : full5;
        // Bytes run blue, green, red, so the red pixel is 0, 0, full5. The two bytes that pad each
        // row are compared too and must be zero.
        const std::vector<std::uint8_t> expected = {0,     0, full5, 0,     full6, 0,     0, 0,
                                                    full5, 0, 0,     full5, full6, full5, 0, 0};
        EXPECT_EQ(expected, frame);
    }
}

TEST(VideoDecompressor, PureRed16BitPixelGivesF8) {
    auto d = Locate(Format(1, 1, 16, BI_RGB));
    ASSERT_TRUE(d);
    ICRESULT r;
    // Little-endian 0x7C00 sets the five red bits alone. The last two bytes pad the row to 4.
    const std::vector<std::uint8_t> pixel = {0x00, 0x7C, 0, 0};
    const auto frame = Decode(*d, pixel, &r);
    ASSERT_EQ(ICERR_OK, r);
    EXPECT_EQ(0x00, frame[0]);
    EXPECT_EQ(0x00, frame[1]);
    EXPECT_EQ(0xF8, frame[2]);
}

TEST(VideoDecompressor, TopDownInputIsTurnedBottomUp) {
    auto d = Locate(Format(1, 2, 24, BI_RGB));
    ASSERT_TRUE(d);
    // A negative height marks rows stored top first. Both decompressors get the same bytes, so
    // only the sign can account for the swapped rows.
    auto topDown = Locate(Format(1, -2, 24, BI_RGB));
    ASSERT_TRUE(topDown);
    const std::vector<std::uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0};
    ICRESULT r;
    EXPECT_EQ(rows, Decode(*d, rows, &r));
    // Whole 4-byte rows change places, while the bytes within each row keep their order.
    const std::vector<std::uint8_t> flipped = {4, 5, 6, 0, 1, 2, 3, 0};
    EXPECT_EQ(flipped, Decode(*topDown, rows, &r));
}

TEST(VideoDecompressor, RefusesWhatItCannotDecode) {
    EXPECT_FALSE(Locate(Format(8, 8, 24, zmtest::FourCC("ZZZZ")), zmtest::FourCC("ZZZZ")));
    EXPECT_FALSE(Locate(Format(0, 8, 24, BI_RGB)));
    EXPECT_FALSE(Locate(Format(8, 0, 24, BI_RGB)));
    // At 3 bytes a pixel this would be 30,000,000,000 bytes, more than the 32-bit biSizeImage can
    // hold.
    EXPECT_FALSE(Locate(Format(100000, 100000, 24, BI_RGB)));
    EXPECT_FALSE(Locate(Format(8, 8, 12, BI_RGB)));
    EXPECT_FALSE(Locate(Format(8, 8, 16, BI_BITFIELDS)));  // no masks
    EXPECT_FALSE(Locate(std::vector<std::uint8_t>(20)));   // shorter than a header
    const auto f = Format(8, 8, 24, BI_RGB);
    EXPECT_FALSE(ICLocate(ICTYPE_VIDEO, 0, f, nullptr, 1));  // not decompression
    // Asks for 32-bit output at the picture's own size. The same header must be refused by
    // ICLocate when it is passed as the wanted output, and by Query on a decompressor that is
    // already open.
    BITMAPINFOHEADER wrong{};
    wrong.biBitCount = 32;
    wrong.biWidth = 8;
    wrong.biHeight = 8;
    EXPECT_FALSE(ICLocate(ICTYPE_VIDEO, 0, f, &wrong, ICMODE_DECOMPRESS));

    auto d = Locate(f);
    ASSERT_TRUE(d);
    EXPECT_EQ(ICERR_BADFORMAT, d->Query(wrong));
    BITMAPINFOHEADER out{};
    d->GetFormat(&out);
    // An 8x8 picture at 24 bits takes 8 rows of 24 bytes, 192 in all, so this buffer is one byte
    // short.
    std::vector<std::uint8_t> small(out.biSizeImage - 1);
    std::vector<std::uint8_t> frame(out.biSizeImage);
    // Input and output share depth and size, so the output size is also the right length for a
    // full input sample.
    const std::vector<std::uint8_t> input(out.biSizeImage);
    EXPECT_EQ(ICERR_BADSIZE, d->Decompress(0, input, small));
    // Here the output is large enough and the input is cut to 10 bytes, so the error must come
    // from the input check. Neither call follows a Begin.
    EXPECT_EQ(ICERR_BADSIZE, d->Decompress(0, std::span(input).first(10), frame));
}

struct CodecRow {
    const char* name;
    AVCodecID codec;
    // Passed to the encoder, and also sets how far the decoded picture number may lie from the
    // sample number.
    int bFrames;
};

// A real AVI of the codec: its key frame after the middle decodes to that frame's picture.
TEST(VideoDecompressor, DecodesTheKeyFrameAfterTheMiddleOfMuxedFiles) {
    const CodecRow rows[] = {
        {"MJPEG", AV_CODEC_ID_MJPEG, 0},
        {"MPEG-4 Visual", AV_CODEC_ID_MPEG4, 2},
        {"H.264", AV_CODEC_ID_H264, 0},
    };
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zm-dec-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A codec the FFmpeg build cannot encode is passed over rather than failed.
        if (!zmtest::HasEncoder(row.codec)) continue;
        zmtest::MediaSpec spec;
        spec.container = "avi";
        spec.video = row.codec;
        spec.bFrames = row.bFrames;
        spec.gop = 10;
        const std::string path = (dir / (std::string(row.name) + ".avi")).string();
        std::string why;
        ASSERT_TRUE(zmtest::WriteTestMedia(path, spec, &why)) << why;
        std::unique_ptr<AviFile> f;
        ASSERT_EQ(S_OK, AviFile::Open(path, &f));
        std::uint8_t header[40];
        LONG formatSize = 0;
        ASSERT_EQ(S_OK, f->ReadFormat(header, &formatSize));
        auto d = ICLocate(ICTYPE_VIDEO, f->StreamInfo().handler, f->Format(), nullptr,
                          ICMODE_DECOMPRESS);
        ASSERT_TRUE(d);
        // The search starts one sample past the middle. With a key frame every 10 frames, an
        // answer of 20 would fail the bound below and 30 would pass.
        const LONG key = f->FindKeyFrame(f->Start() + f->Length() / 2 + 1);
        ASSERT_GE(key, 26);
        // Sized from the stream header rather than from this sample, so only the first got bytes
        // are data and the rest must not reach the decoder.
        std::vector<std::uint8_t> sample(f->StreamInfo().suggestedBufferSize);
        LONG got = 0;
        ASSERT_EQ(S_OK, f->Read(key, sample, &got));
        ICRESULT r;
        const auto frame = Decode(*d, std::span(sample).first(static_cast<std::size_t>(got)), &r);
        ASSERT_EQ(ICERR_OK, r);
        // 160 pixels of 3 bytes: rows need no padding, so the pattern reader applies directly.
        // With B-frames, samples are stored in decoding order, so the key frame's picture is
        // one a few places from its sample number; it must still be a whole, clean picture.
        const int number = zmtest::PatternNumber(frame.data(), spec.width, spec.height);
        if (row.bFrames == 0) {
            EXPECT_EQ(key, number);
        } else {
            // With two B-frames the tolerance is 3, so key sample 30 may show any picture from 27
            // to 33.
            EXPECT_NEAR(key, number, row.bFrames + 1);
        }
        // Garbage in place of the sample: an error code or a picture, never a crash.
        std::vector<std::uint8_t> junk(static_cast<std::size_t>(got), 0x5A);
        std::vector<std::uint8_t> out(frame.size());
        // Decode ended its session, so a new one is begun, with the output format fetched again
        // inside the lambda.
        d->Begin([&] {
            BITMAPINFOHEADER o{};
            d->GetFormat(&o);
            return o;
        }());
        d->Decompress(0, junk, out);
        d->End();
    }
    std::filesystem::remove_all(dir);
}

// Widths that are no multiple of the scaler's pixel groups: nothing is written past the
// bitmap (bytes after it in the same block stay as they were).
TEST(VideoDecompressor, NarrowFramesAreNeverWrittenPastTheBitmap) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zm-narrow-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each width times 3 is a multiple of 4 (12 gives 36, 44 gives 132), so rows carry no padding
    // that could absorb an overrun, and the last pixel ends exactly at the end of the bitmap.
    for (const AVCodecID codec : {AV_CODEC_ID_MJPEG, AV_CODEC_ID_MPEG4})
        for (const auto& [w, h] :
             {std::pair{12, 10}, std::pair{20, 14}, std::pair{36, 6}, std::pair{44, 8}}) {
            SCOPED_TRACE(std::string(avcodec_get_name(codec)) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            zmtest::MediaSpec spec;
            spec.container = "avi";
            spec.video = codec;
            // A key frame interval of 1 makes the first sample decodable alone.
            spec.width = w, spec.height = h, spec.frames = 2, spec.gop = 1;
            const std::string path = (dir / "narrow.avi").string();
            std::string why;
            ASSERT_TRUE(zmtest::WriteTestMedia(path, spec, &why)) << why;
            std::unique_ptr<AviFile> f;
            ASSERT_EQ(S_OK, AviFile::Open(path, &f));
            auto d = ICLocate(ICTYPE_VIDEO, f->StreamInfo().handler, f->Format(), nullptr,
                              ICMODE_DECOMPRESS);
            ASSERT_TRUE(d);
            std::vector<std::uint8_t> sample(static_cast<std::size_t>(f->SampleSize(f->Start())));
            LONG got = 0;
            ASSERT_EQ(S_OK, f->Read(f->Start(), sample, &got));
            BITMAPINFOHEADER out{};
            ASSERT_EQ(ICERR_OK, d->GetFormat(&out));
            ASSERT_EQ(ICERR_OK, d->Begin(out));
            constexpr std::size_t kGuard = 64;
            // The guard sits in the same allocation, so a write past the bitmap changes bytes the
            // test can read. A 12x10 frame takes 360 bytes, followed by 64 of guard.
            std::vector<std::uint8_t> block(out.biSizeImage + kGuard, 0xA5);
            EXPECT_EQ(ICERR_OK, d->Decompress(0, std::span(sample).first(std::size_t(got)),
                                              std::span(block).first(out.biSizeImage)));
            d->End();
            // One changed byte among the 64 is enough to fail, unless it was overwritten with 0xA5
            // itself.
            EXPECT_EQ(std::vector<std::uint8_t>(kGuard, 0xA5),
                      std::vector<std::uint8_t>(block.end() - kGuard, block.end()));
        }
    std::filesystem::remove_all(dir);
}

}  // namespace
