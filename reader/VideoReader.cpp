// Decoded video frames converted to bottom-up 24-bit rows.
#include "reader/VideoReader.h"

#include "platform/video/FrameColour.h"

#include <cstring>
#include <string_view>

extern "C" {
#include <libavutil/opt.h>
}

#include "reader/ReaderCodes.h"

namespace reader {

int VideoReader::Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared,
                      int index, double origin) noexcept {
    const AVFormatContext* fmt = probe && *probe ? probe->get() : shared;
    const AVStream* st = fmt->streams[index];
    const int w = st->codecpar->width;
    const int h = st->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension ||
        static_cast<long long>(w) * h > kMaxPixels)
        return AVERROR_INVALIDDATA;
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) > 0.5 && av_q2d(rate) < 1000.0)
        defaultDuration_ = 1.0 / av_q2d(rate);
    frame_.reset(av_frame_alloc());
    if (!frame_) return AVERROR(ENOMEM);
    // A raw elementary stream has no start time and is found by a generic index: its frames
    // carry no times of their own, so they are timed by their count at the stream's rate.
    const bool raw = st->start_time == AV_NOPTS_VALUE && fmt->iformat &&
                     (fmt->iformat->flags & AVFMT_GENERIC_INDEX);
    const int r = TimedStream::Open(path, probe, shared, index, origin);
    if (r < 0) return r;
    if (raw) CountFrames();
    // AVI stores each frame's decoding time only.
    decodingTimesOnly_ =
        fmt->iformat && fmt->iformat->name && std::string_view(fmt->iformat->name) == "avi";
    width_ = w;
    height_ = h;
    return 0;
}

// A frame of a file that stores only decoding times (AVI) has no presentation time of its own
// and is stamped with the decoding time of the packet that brought it out. An H.264 or HEVC
// decoder that reorders frames brings each one out as many packets late as its reorder depth,
// so its stamp runs that many frames late. (MPEG-4 part 2 in AVI is stamped otherwise and is
// left as it is.)
double VideoReader::StampCorrection(const AVFrame* frame) const noexcept {
    const AVCodecContext* codec = decoder_.Codec();
    if (!decodingTimesOnly_ || !codec ||
        (codec->codec_id != AV_CODEC_ID_H264 && codec->codec_id != AV_CODEC_ID_HEVC) ||
        frame->pts != AV_NOPTS_VALUE || frame->best_effort_timestamp != frame->pkt_dts)
        return 0.0;
    const int delay = codec->has_b_frames;
    return delay > 0 && delay < 16 ? -delay * defaultDuration_ : 0.0;
}

double VideoReader::FrameDuration(const AVFrame* frame) const noexcept {
    if (frame->pkt_duration > 0) {
        const double d =
            static_cast<double>(frame->pkt_duration) * av_q2d(decoder_.Stream()->time_base);
        if (d > 0.0 && d < 60.0) return d;
    }
    return defaultDuration_;
}

HRESULT VideoReader::Read(void** data, LONG* size, double* start, double* end) noexcept {
    TimedFrame times;
    if (pending_) {
        times = pendingTimes_;
    } else {
        switch (NextTimed(frame_.get(), &times)) {
            case DecodeResult::Frame: break;
            case DecodeResult::Ended: return READER_E_ENDOFSTREAM;
            case DecodeResult::Later: return READER_E_NOSAMPLE;
            case DecodeResult::Failed: return READER_E_DECODE;
        }
    }
    void* block = nullptr;
    const HRESULT hr = Convert(frame_.get(), &block);
    if (hr == E_OUTOFMEMORY) {
        pending_ = true;
        pendingTimes_ = times;
        return hr;
    }
    pending_ = false;
    if (FAILED(hr)) return hr;
    *data = block;
    *size = static_cast<LONG>(static_cast<long long>(width_) * height_ * 3);
    *start = times.start;
    *end = times.end;
    return S_OK;
}

HRESULT VideoReader::Convert(const AVFrame* frame, void** data) noexcept {
    if (frame->width <= 0 || frame->height <= 0) return READER_E_DECODE;
    const platform::FrameColour colour = platform::FrameColourOf(frame);
    SwsContext* s = Scaler(frame->width, frame->height, colour.format);
    if (!s) return READER_E_DECODE;
    if (!scalerTold_ || colour.fullRange != scalerFullRange_ ||
        colour.colorspace != scalerColorspace_) {
        platform::TellScalerColour(s, colour);
        scalerTold_ = true;
        scalerFullRange_ = colour.fullRange;
        scalerColorspace_ = colour.colorspace;
    }
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    const std::size_t bytes = row * static_cast<std::size_t>(height_);
    // The scaler's vector code stores whole groups of pixels and writes past the end of a row
    // whose width is not a multiple of them. Rows of whole groups are written straight into
    // the block, the top row at its end and each next one a row lower (a negative stride), so
    // the block comes out bottom-up with no copy; rows of other widths are written with room
    // to spare, then copied into the block bottom-up.
    if (width_ % kStoreGroup == 0) {
        auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(bytes));
        if (!block) return E_OUTOFMEMORY;
        std::uint8_t* planes[4] = {block + row * static_cast<std::size_t>(height_ - 1), nullptr,
                                   nullptr, nullptr};
        int strides[4] = {-static_cast<int>(row), 0, 0, 0};
        const HRESULT hr = ScaleInto(s, frame, block, bytes, planes[0], strides[0]);
        if (FAILED(hr)) {
            CoTaskMemFree(block);
            return hr;
        }
        *data = block;
        return S_OK;
    }
    const std::size_t pitch = (row + 63) & ~std::size_t(63);
    try {
        scaled_.resize(pitch * static_cast<std::size_t>(height_) + 64);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    std::uint8_t* planes[4] = {scaled_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    const int rows = sws_scale(s, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows != height_) return READER_E_DECODE;
    auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(bytes));
    if (!block) return E_OUTOFMEMORY;
    for (int y = 0; y < height_; ++y)
        std::memcpy(block + row * static_cast<std::size_t>(height_ - 1 - y),
                    scaled_.data() + pitch * static_cast<std::size_t>(y), row);
    *data = block;
    return S_OK;
}

SwsContext* VideoReader::Scaler(int width, int height, AVPixelFormat format) noexcept {
    // A frame of another size than the stream announced is scaled to the announced size, so
    // every block has the size the caller was told.
    if (scaler_ && width == scalerWidth_ && height == scalerHeight_ && format == scalerFormat_)
        return scaler_.get();
    scaler_.reset(sws_alloc_context());
    scalerTold_ = false;
    SwsContext* s = scaler_.get();
    if (!s) return nullptr;
    // Large frames are converted in two bands at once: more threads only contend with the
    // decoder's own.
    const bool large = static_cast<long long>(width) * height >= kBandedPixels;
    if (av_opt_set_int(s, "srcw", width, 0) < 0 || av_opt_set_int(s, "srch", height, 0) < 0 ||
        av_opt_set_int(s, "src_format", format, 0) < 0 ||
        av_opt_set_int(s, "dstw", width_, 0) < 0 || av_opt_set_int(s, "dsth", height_, 0) < 0 ||
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(s, "threads", large ? 2 : 1, 0) < 0 ||
        sws_init_context(s, nullptr, nullptr) < 0) {
        scaler_.reset();
        return nullptr;
    }
    scalerWidth_ = width;
    scalerHeight_ = height;
    scalerFormat_ = format;
    return s;
}

namespace {
// The block the scaler is lent stays the caller's: releasing the loan frees nothing.
void KeepBlock(void*, std::uint8_t*) {}
}  // namespace

HRESULT VideoReader::ScaleInto(SwsContext* s, const AVFrame* frame, std::uint8_t* block,
                               std::size_t bytes, std::uint8_t* top, int stride) noexcept {
    // The threaded scaler takes frames; the block is lent to one as its only plane.
    if (!target_) {
        target_.reset(av_frame_alloc());
        if (!target_) return E_OUTOFMEMORY;
    }
    AVFrame* t = target_.get();
    t->buf[0] = av_buffer_create(block, bytes, &KeepBlock, nullptr, 0);
    if (!t->buf[0]) return E_OUTOFMEMORY;
    t->data[0] = top;
    t->linesize[0] = stride;
    t->width = width_;
    t->height = height_;
    t->format = AV_PIX_FMT_BGR24;
    const int r = sws_scale_frame(s, t, frame);
    av_frame_unref(t);
    if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    return r < 0 ? READER_E_DECODE : S_OK;
}

}  // namespace reader
