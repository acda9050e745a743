// Gathering the picked pixels of a frame into a compact frame.
#include "reader/CompactFrame.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace reader {

namespace {
// Rows at the bottom of a frame a compact frame keeps as they are (kKeepTail).
constexpr int kTailRows = 8;
// The compact frame is filled from a frame another thread has just written, which is in none
// of this core's caches: the rows picked this many ahead are fetched while one is gathered.
constexpr int kPrefetchRows = 4;
// Prefetches step through a source row at this stride, so its value affects speed only and never
// the pixels gathered.
constexpr std::size_t kCacheLine = 64;
}  // namespace

// Returning 0 for a null descriptor lets callers pass an unknown format straight in. Formats with
// fewer than three components, such as plain gray, are refused as well.
int SampleBytes(const AVPixFmtDescriptor* d) noexcept {
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                     AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT)) ||
        d->nb_components < 3 || d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
        return 0;
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    bool used[4] = {false, false, false, false};
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& k = d->comp[c];
        // Each component must be a plain array of samples in a plane of its own, because the
        // gathering indexes planes by sample. NV12 fails here since its chroma shares a plane with
        // a step of 2, and P010 fails on its shift of 6, while yuv420p10 passes with 2 bytes.
        if (k.step != bytes || k.offset != 0 || k.shift != 0 || k.plane < 0 || k.plane > 3 ||
            used[k.plane] || (k.depth > 8 ? 2 : 1) != bytes)
            return 0;
        used[k.plane] = true;
    }
    return bytes;
}

int CompactPick::RowOf(int y) const noexcept {
    const int r = rows[static_cast<std::size_t>(y)];
    if (!(way & kCompactRows)) return r;
    // With blockRows 200, tailFirst 1072 and bh 2, row 1075 lies in the tail at 200 + 3 = 203,
    // while row 500 picked for y = 46 starts its block at 92.
    return r >= tailFirst ? blockRows + r - tailFirst : y * bh;
}

int CompactPick::ColumnOf(int x) const noexcept {
    return (way & kCompactColumns) ? x * bw : cols[static_cast<std::size_t>(x)];
}

// After a failed allocation pick may mix old and new values, so it must not be used when this
// returns false.
bool MakeCompactPick(int format, int frameWidth, int frameHeight, int width, int height, int way,
                     const std::vector<int>& cols, const std::vector<int>& rows,
                     CompactPick* pick) noexcept {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // This also stops a null descriptor before d is dereferenced below.
    if (SampleBytes(d) == 0 || way == kPicked || cols.size() != std::size_t(width) ||
        rows.size() != std::size_t(height))
        return false;
    CompactPick& p = *pick;
    try {
        p.cols = cols;
        p.rows = rows;
    } catch (...) {
        return false;
    }
    p.way = way;
    p.format = format;
    p.frameWidth = frameWidth;
    p.frameHeight = frameHeight;
    p.width = width;
    p.height = height;
    // A block spans one chroma sample, so that every picked place gets chroma of its own. In
    // 4:2:0, 100 picked columns make a compact frame 200 luma and 100 chroma samples wide.
    p.bw = (way & kCompactColumns) ? 1 << d->log2_chroma_w : 1;
    p.bh = (way & kCompactRows) ? 1 << d->log2_chroma_h : 1;
    p.cw = (way & kCompactColumns) ? width * p.bw : frameWidth;
    // Starting the tail at the frame's height means no picked row reaches it, so RowOf needs no
    // separate test for kKeepTail.
    p.tailFirst = frameHeight;
    p.blockRows = 0;
    if (way & kCompactRows) {
        p.blockRows = height * p.bh;
        // The tail starts on a whole chroma row, which can keep an extra row: in 4:2:0 a height of
        // 1079 gives 1071, rounded down to 1070, so nine rows stay. A frame of fewer than eight
        // rows is kept whole.
        if (way & kKeepTail)
            p.tailFirst =
                std::max(0, ((frameHeight - kTailRows) >> d->log2_chroma_h) << d->log2_chroma_h);
        p.ch = p.blockRows + frameHeight - p.tailFirst;
    } else {
        p.ch = frameHeight;
    }
    for (auto& v : p.planeColumns) v.clear();
    if (way & kCompactColumns) {
        for (int k = 0; k < d->nb_components; ++k) {
            // Components 1 and 2 are the subsampled ones; a fourth, alpha, has luma's full size.
            const bool chroma = k == 1 || k == 2;
            const int sw = chroma ? d->log2_chroma_w : 0;
            const int pw = (width * p.bw) >> sw;
            // This is how many samples of the plane one picked place fills. In 4:2:0, columns {5,
            // 9} give {5, 5, 9, 9} for luma and {2, 4} for chroma.
            const int xPer = p.bw >> sw;
            std::vector<int>& at = p.planeColumns[d->comp[k].plane];
            try {
                at.resize(static_cast<std::size_t>(pw));
            } catch (...) {
                return false;
            }
            for (int px = 0; px < pw; ++px)
                at[static_cast<std::size_t>(px)] = cols[static_cast<std::size_t>(px / xPer)] >> sw;
        }
    }
    return true;
}

// A default-constructed pick has way kPicked and so fits no frame.
bool PickFits(const CompactPick& pick, const AVFrame* frame) noexcept {
    return pick.way != kPicked && frame->format == pick.format && frame->width == pick.frameWidth &&
           frame->height == pick.frameHeight;
}

int FillCompactFrame(const AVFrame* frame, const CompactPick& pick, AVFrame* c) noexcept {
    if (!PickFits(pick, frame)) return AVERROR(EINVAL);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int sample = SampleBytes(d);
    // A c that already matches keeps its buffer and is overwritten, which saves an allocation per
    // frame. The data test catches a c that has no buffer yet.
    if (c->format != frame->format || c->width != pick.cw || c->height != pick.ch || !c->data[0]) {
        av_frame_unref(c);
        c->format = frame->format;
        c->width = pick.cw;
        c->height = pick.ch;
        const int r = av_frame_get_buffer(c, 64);
        if (r < 0) return r;
    }
    // These are copied on every fill, since a reused c would otherwise keep the previous frame's
    // values.
    c->color_range = frame->color_range;
    c->colorspace = frame->colorspace;
    const bool pickColumns = (pick.way & kCompactColumns) != 0;
    const bool pickRows = (pick.way & kCompactRows) != 0;
    for (int k = 0; k < d->nb_components; ++k) {
        const int plane = d->comp[k].plane;
        const bool chroma = k == 1 || k == 2;
        const int sw = chroma ? d->log2_chroma_w : 0, sh = chroma ? d->log2_chroma_h : 0;
        // Picked widths are whole blocks and divide exactly, but a full width may be odd, and its
        // chroma then rounds up.
        const int pw = pickColumns ? (pick.width * pick.bw) >> sw : AV_CEIL_RSHIFT(pick.cw, sw);
        const int ph = AV_CEIL_RSHIFT(pick.ch, sh);
        // Each picked place's samples fill its own block of the compact frame; the rows kept
        // at the bottom and unpicked columns are copied as they are.
        const int yPer = std::max(1, pick.bh >> sh);  // all rows taken: 1
        const int blockRows = pick.blockRows >> sh;
        const int* at = pick.planeColumns[plane].data();
        const std::uint8_t* last = nullptr;  // the source row gathered last
        const std::uint8_t* lastOut = nullptr;
        // Maps a compact row of this plane to its source row. In 4:2:0 a picked row 7 serves luma
        // rows 0 and 1, and chroma row 0 takes source row 3.
        const auto sourceRow = [&](int py) {
            return !pickRows        ? py
                   : py < blockRows ? pick.rows[static_cast<std::size_t>(py / yPer)] >> sh
                                    : (pick.tailFirst >> sh) + py - blockRows;
        };
        const std::size_t sourceBytes =
            static_cast<std::size_t>(AV_CEIL_RSHIFT(frame->width, sw)) * sample;
        for (int py = 0; py < ph; ++py) {
            const int sy = sourceRow(py);
            // One fetch per block is enough because its rows share a source row. The bound keeps
            // the row looked up ahead inside the plane.
            if (pickColumns && py % yPer == 0 && py + kPrefetchRows * yPer < ph) {
                const std::uint8_t* ahead =
                    frame->data[plane] +
                    static_cast<std::ptrdiff_t>(sourceRow(py + kPrefetchRows * yPer)) *
                        frame->linesize[plane];
                for (std::size_t o = 0; o < sourceBytes; o += kCacheLine)
                    __builtin_prefetch(ahead + o);
            }
            const std::uint8_t* src =
                frame->data[plane] + static_cast<std::ptrdiff_t>(sy) * frame->linesize[plane];
            std::uint8_t* dst =
                c->data[plane] + static_cast<std::ptrdiff_t>(py) * c->linesize[plane];
            const std::size_t bytes = static_cast<std::size_t>(pw) * sample;
            if (!pickColumns) {
                std::memcpy(dst, src, bytes);
            } else if (src == last) {
                // Comparing addresses also catches neighbouring picked places that name the same
                // row. last starts null, so lastOut is set before it is read here.
                std::memcpy(dst, lastOut, bytes);  // a row picked again (a block's rows)
            } else if (sample == 1) {
                for (int px = 0; px < pw; ++px) dst[px] = src[at[px]];
            } else {
                // The indices in at count samples, not bytes, so two-byte formats must be read
                // through 16-bit pointers.
                const auto* from = reinterpret_cast<const std::uint16_t*>(src);
                auto* to = reinterpret_cast<std::uint16_t*>(dst);
                for (int px = 0; px < pw; ++px) to[px] = from[at[px]];
            }
            last = src;
            lastOut = dst;
        }
    }
    return 0;
}

}  // namespace reader
