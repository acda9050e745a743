// The reader's converter of picked rows against one conversion of the whole frame: every row
// it is asked for comes out byte for byte as the whole conversion writes it, in any number of
// bands, for formats whose conversion of a row depends on where the row is (the dither of
// 10-bit input) and for one whose converter takes rows in pairs; rows not asked for are left
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/video/FFmpeg.h"
#include "platform/video/FrameColour.h"
#include "reader/ReaderCodes.h"
#include "reader/RowConverter.h"

namespace {

using platform::FramePtr;

constexpr std::uint8_t kUntouched = 0xa5;

// A frame of noise over the format's whole range (each plane's samples at its depth).
FramePtr NoiseFrame(AVPixelFormat format, int width, int height, unsigned seed) {
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    EXPECT_EQ(0, av_frame_get_buffer(f.get(), 64));
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    std::minstd_rand random(seed);
    for (int k = 0; k < d->nb_components; ++k) {
        const int plane = d->comp[k].plane;
        const bool chroma = k == 1 || k == 2;
        const int pw = chroma ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
        const int ph = chroma ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        const int depth = d->comp[k].depth;
        for (int y = 0; y < ph; ++y) {
            std::uint8_t* row = f->data[plane] + std::ptrdiff_t(y) * f->linesize[plane];
            for (int x = 0; x < pw; ++x) {
                const unsigned v = unsigned(random()) & ((1u << depth) - 1);
                if (depth > 8) {
                    row[2 * x] = std::uint8_t(v & 0xff);
                    row[2 * x + 1] = std::uint8_t(v >> 8);
                } else {
                    row[x] = std::uint8_t(v);
                }
            }
        }
    }
    return f;
}

std::size_t PitchOf(int width) { return (std::size_t(width) * 3 + 63) & ~std::size_t(63); }

// The whole frame converted at once, as the reader converts a frame it shows in full.
std::vector<std::uint8_t> Whole(const AVFrame* f, int outWidth, int outHeight) {
    const platform::FrameColour colour = platform::FrameColourOf(f);
    SwsContext* s = sws_getContext(f->width, f->height, colour.format, outWidth, outHeight,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, s);
    std::vector<std::uint8_t> out(PitchOf(outWidth) * std::size_t(outHeight) + 64);
    if (!s) return out;
    platform::TellScalerColour(s, colour);
    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(PitchOf(outWidth)), 0, 0, 0};
    EXPECT_EQ(outHeight, sws_scale(s, f->data, f->linesize, 0, f->height, planes, strides));
    sws_freeContext(s);
    return out;
}

// The nearest-pixel stretch's rows of `height` out of `of`, top-down.
std::vector<int> Stretch(int of, int height) {
    std::vector<int> rows;
    const float step = float(double(of) / height);
    double p = 0;
    for (int i = 0; i < height; ++i, p += step) rows.push_back(std::min(int(p), of - 1));
    return rows;
}

struct RowSet {
    const char* name;
    std::vector<int> rows;
};

std::vector<RowSet> RowSets(int height) {
    std::vector<int> all(std::size_t(height), 0);
    for (int y = 0; y < height; ++y) all[std::size_t(y)] = y;
    return {
        {"a quarter, stretched", Stretch(height, height / 4)},
        {"the top row", {0}},
        {"the foot row", {height - 1}},
        {"every row", all},
        {"repeats and runs", {3, 3, 3, 4, 10, 11, 12, 13, 13, 40, 41, height - 2, height - 1}},
    };
}

struct Format {
    AVPixelFormat format;
    int width, height;
    bool fullRange;
    AVColorSpace colorspace;
};

void PrintTo(const Format& f, std::ostream* os) {
    *os << av_get_pix_fmt_name(f.format) << " " << f.width << "x" << f.height;
}

class RowConverterCase : public ::testing::TestWithParam<Format> {};

TEST_P(RowConverterCase, WritesTheAskedRowsAsTheWholeConversionDoes) {
    const Format& c = GetParam();
    FramePtr frame = NoiseFrame(c.format, c.width, c.height, 7);
    frame->color_range = c.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = c.colorspace;
    const std::vector<std::uint8_t> whole = Whole(frame.get(), c.width, c.height);
    const std::size_t pitch = PitchOf(c.width), row = std::size_t(c.width) * 3;
    reader::RowConverter converter;
    std::vector<std::uint8_t> out(whole.size());
    // One converter for every set and band count, the counts going up and down: its workers
    // and converters are kept from call to call.
    for (const RowSet& set : RowSets(c.height)) {
        for (const int bands : {1, 5, 2, 16, 3}) {
            SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(bands) + " bands");
            ASSERT_TRUE(converter.Configure(frame.get(), c.width, c.height));
            int runs = 0;
            const long long covered = converter.Cover(set.rows, &runs);
            const std::set<int> distinct(set.rows.begin(), set.rows.end());
            ASSERT_GE(covered, static_cast<long long>(distinct.size()));
            ASSERT_LE(runs, static_cast<int>(distinct.size()));
            std::fill(out.begin(), out.end(), kUntouched);
            ASSERT_EQ(S_OK, converter.Convert(frame.get(), bands, out.data(), out.size(),
                                              static_cast<int>(pitch)));
            for (int y = 0; y < c.height; ++y) {
                const std::uint8_t* got = out.data() + pitch * std::size_t(y);
                if (distinct.count(y)) {
                    ASSERT_EQ(0, std::memcmp(got, whole.data() + pitch * std::size_t(y), row))
                        << "row " << y;
                } else if (!distinct.count(y - 1) && !distinct.count(y + 1)) {
                    // Far from every asked row (the converter may take rows in pairs).
                    ASSERT_TRUE(
                        std::all_of(got, got + row, [](std::uint8_t b) { return b == kUntouched; }))
                        << "row " << y << " was written";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RowConverterCase,
    ::testing::Values(Format{AV_PIX_FMT_YUV422P10LE, 1280, 720, false, AVCOL_SPC_BT709},
                      Format{AV_PIX_FMT_YUV420P10LE, 203, 117, false, AVCOL_SPC_SMPTE170M},
                      Format{AV_PIX_FMT_YUV444P10LE, 320, 240, true, AVCOL_SPC_BT470BG},
                      // Converted two rows at a time.
                      Format{AV_PIX_FMT_YUV420P, 642, 362, false, AVCOL_SPC_BT709}),
    [](const auto& info) {
        std::string name = av_get_pix_fmt_name(info.param.format);
        return name + "_" + std::to_string(info.param.width) + "x" +
               std::to_string(info.param.height);
    });

// A frame the converter was not set up for, or one that does not own its buffers (the
// converters hold references to what they read), is refused; no rows asked for is no work.
TEST(RowConverter, RefusesFramesItCannotTakeAndDoesNothingForNoRows) {
    FramePtr frame = NoiseFrame(AV_PIX_FMT_YUV422P10LE, 64, 48, 3);
    reader::RowConverter converter;
    std::vector<std::uint8_t> out(PitchOf(64) * 48 + 64, kUntouched);
    const int pitch = static_cast<int>(PitchOf(64));
    // Not set up yet.
    EXPECT_EQ(reader::READER_E_DECODE,
              converter.Convert(frame.get(), 1, out.data(), out.size(), pitch));
    ASSERT_TRUE(converter.Configure(frame.get(), 64, 48));
    int runs = -1;
    EXPECT_EQ(0, converter.Cover({}, &runs));
    EXPECT_EQ(0, runs);
    EXPECT_EQ(S_OK, converter.Convert(frame.get(), 4, out.data(), out.size(), pitch));
    EXPECT_TRUE(
        std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));
    // Rows outside the picture are not converted.
    EXPECT_EQ(1, converter.Cover({-1, 5, 48, 1000}, &runs));
    FramePtr other = NoiseFrame(AV_PIX_FMT_YUV422P10LE, 64, 50, 3);
    EXPECT_EQ(reader::READER_E_DECODE,
              converter.Convert(other.get(), 1, out.data(), out.size(), pitch));
    // The same frame's pixels without buffers of its own.
    FramePtr borrowed(av_frame_alloc());
    borrowed->format = frame->format;
    borrowed->width = frame->width;
    borrowed->height = frame->height;
    for (int p = 0; p < 4; ++p) {
        borrowed->data[p] = frame->data[p];
        borrowed->linesize[p] = frame->linesize[p];
    }
    EXPECT_EQ(reader::READER_E_DECODE,
              converter.Convert(borrowed.get(), 1, out.data(), out.size(), pitch));
    EXPECT_EQ(S_OK, converter.Convert(frame.get(), 1, out.data(), out.size(), pitch));
}

}  // namespace
