// Decoded video frames converted to bottom-up 24-bit rows.
#include "reader/VideoReader.h"

#include "platform/video/FrameColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "reader/ReaderCodes.h"

namespace reader {

int VideoReader::Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared,
                      int index, double origin, std::shared_ptr<PacketHub> hub) noexcept {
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
    const int r = TimedStream::Open(path, probe, shared, index, origin, std::move(hub));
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
// so its stamp runs that many frames late. An MPEG-4 Visual decoder whose stream may hold
// B-frames holds each reference frame back until the next one comes and gives out a B-frame
// as soon as it is decoded: in decoding order a B-frame's packet follows the reference after
// it, so every frame, reference or B, comes out one packet after its place (the packets of a
// file that packs a B-frame with the reference before it come in display order and the
// decoder takes the packed frame up with the next packet, which again brings each out one
// packet late). The stamp then runs one frame late, B-frames' too, which the demuxer gives
// their own decoding time as presentation time.
double VideoReader::StampCorrection(const AVFrame* frame) const noexcept {
    const AVCodecContext* codec = decoder_.Codec();
    if (!decodingTimesOnly_ || !codec || frame->best_effort_timestamp != frame->pkt_dts) return 0.0;
    const int delay = codec->has_b_frames;
    if (codec->codec_id == AV_CODEC_ID_MPEG4) return -Mpeg4StampLag();
    if ((codec->codec_id != AV_CODEC_ID_H264 && codec->codec_id != AV_CODEC_ID_HEVC) ||
        frame->pts != AV_NOPTS_VALUE)
        return 0.0;
    return delay > 0 && delay < 16 ? -delay * defaultDuration_ : 0.0;
}

double VideoReader::Mpeg4StampLag() const noexcept {
    const AVCodecContext* codec = decoder_.Codec();
    return decodingTimesOnly_ && codec && codec->codec_id == AV_CODEC_ID_MPEG4 &&
                   codec->has_b_frames == 1
               ? defaultDuration_
               : 0.0;
}

bool VideoReader::PacketsTellFrameTimes() const noexcept {
    if (!decodingTimesOnly_) return true;
    // In AVI an MPEG-4 Visual B-frame is given out by the decoder as soon as it is decoded,
    // stamped with its own packet's time, which the demuxer gives as its presentation time;
    // the references carry none and are never passed over. (An H.264 frame comes out as many
    // packets late as the decoder reorders, stamped with a later packet's time.)
    const AVCodecContext* codec = decoder_.Codec();
    return codec && codec->codec_id == AV_CODEC_ID_MPEG4;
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
    const AVFrame* picture = nullptr;
    if (pending_) {
        times = pendingTimes_;
        picture = Developed(frame_.get(), 0);
    } else if (skipping_ || decoder_.PassedOverAny()) {
        // ReadAt may have passed over frames after the one it showed: they are found again.
        skipping_ = false;
        decoder_.SetSkipping(false, 0, 0, 0);
        SeekTo(shownHeld_ ? shownTimes_.end : 0.0);
    } else if (nextHeld_) {
        // ReadAt read this frame ahead and has not shown it.
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), next_.get());
        times = nextTimes_;
        DropShown();
        picture = Developed(frame_.get(), 0);
    }
    while (!picture) {
        DropShown();
        switch (NextTimed(frame_.get(), &times)) {
            case DecodeResult::Frame: break;
            case DecodeResult::Ended: return READER_E_ENDOFSTREAM;
            case DecodeResult::Later: return READER_E_NOSAMPLE;
            case DecodeResult::Failed: return READER_E_DECODE;
        }
        // A frame that does not decode is passed over, as the decoder passes over its packet.
        picture = Developed(frame_.get(), 0);
    }
    void* block = nullptr;
    const HRESULT hr = Convert(picture, &block);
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
    const std::size_t bytes =
        static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(height_);
    auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(bytes));
    if (!block) return E_OUTOFMEMORY;
    const HRESULT hr = ConvertInto(frame, width_, height_, block);
    if (FAILED(hr)) {
        CoTaskMemFree(block);
        return hr;
    }
    *data = block;
    return S_OK;
}

HRESULT VideoReader::ConvertInto(const AVFrame* frame, int width, int height,
                                 std::uint8_t* block) noexcept {
    if (frame->width <= 0 || frame->height <= 0) return READER_E_DECODE;
    const platform::FrameColour colour = platform::FrameColourOf(frame);
    SwsContext* s = Scaler(frame->width, frame->height, colour.format, width, height);
    if (!s) return READER_E_DECODE;
    if (!scalerTold_ || colour.fullRange != scalerFullRange_ ||
        colour.colorspace != scalerColorspace_) {
        platform::TellScalerColour(s, colour);
        scalerTold_ = true;
        scalerFullRange_ = colour.fullRange;
        scalerColorspace_ = colour.colorspace;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t bytes = row * static_cast<std::size_t>(height);
    // The scaler's vector code stores whole groups of pixels and writes past the end of a row
    // whose width is not a multiple of them. Rows of whole groups are written straight into
    // the block, the top row at its end and each next one a row lower (a negative stride), so
    // the block comes out bottom-up with no copy; rows of other widths are written with room
    // to spare, then copied into the block bottom-up.
    if (width % kStoreGroup == 0)
        return ScaleInto(s, frame, width, height, block, bytes,
                         block + row * static_cast<std::size_t>(height - 1),
                         -static_cast<int>(row));
    const std::size_t pitch = (row + 63) & ~std::size_t(63);
    try {
        scaled_.resize(pitch * static_cast<std::size_t>(height) + 64);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    std::uint8_t* planes[4] = {scaled_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    const int rows = sws_scale(s, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows != height) return READER_E_DECODE;
    for (int y = 0; y < height; ++y)
        std::memcpy(block + row * static_cast<std::size_t>(height - 1 - y),
                    scaled_.data() + pitch * static_cast<std::size_t>(y), row);
    return S_OK;
}

SwsContext* VideoReader::Scaler(int width, int height, AVPixelFormat format, int outWidth,
                                int outHeight) noexcept {
    // A frame of another size than the stream announced is scaled to the announced size, so
    // every block has the size the caller was told.
    if (scaler_ && width == scalerWidth_ && height == scalerHeight_ && format == scalerFormat_ &&
        outWidth == scalerOutWidth_ && outHeight == scalerOutHeight_)
        return scaler_.get();
    scaler_.reset(sws_alloc_context());
    scalerTold_ = false;
    SwsContext* s = scaler_.get();
    if (!s) return nullptr;
    // Large frames are converted in two bands at once: more threads only contend with the
    // decoder's own. A deferred stream's decoder is idle while its frames are converted: they
    // are converted in as many bands as it decodes slices on.
    const bool large = static_cast<long long>(width) * height >= kBandedPixels;
    const int bands = !large ? 1
                      : decoder_.Deferred() && decoder_.Codec()
                          ? std::max(2, decoder_.Codec()->thread_count)
                          : 2;
    if (av_opt_set_int(s, "srcw", width, 0) < 0 || av_opt_set_int(s, "srch", height, 0) < 0 ||
        av_opt_set_int(s, "src_format", format, 0) < 0 ||
        av_opt_set_int(s, "dstw", outWidth, 0) < 0 || av_opt_set_int(s, "dsth", outHeight, 0) < 0 ||
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(s, "threads", bands, 0) < 0 || sws_init_context(s, nullptr, nullptr) < 0) {
        scaler_.reset();
        return nullptr;
    }
    scalerWidth_ = width;
    scalerHeight_ = height;
    scalerFormat_ = format;
    scalerOutWidth_ = outWidth;
    scalerOutHeight_ = outHeight;
    return s;
}

namespace {
// The block the scaler is lent stays the caller's: releasing the loan frees nothing.
void KeepBlock(void*, std::uint8_t*) {}
}  // namespace

HRESULT VideoReader::ScaleInto(SwsContext* s, const AVFrame* frame, int width, int height,
                               std::uint8_t* block, std::size_t bytes, std::uint8_t* top,
                               int stride) noexcept {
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
    t->width = width;
    t->height = height;
    t->format = AV_PIX_FMT_BGR24;
    const int r = sws_scale_frame(s, t, frame);
    av_frame_unref(t);
    if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    return r < 0 ? READER_E_DECODE : S_OK;
}

// ---- the frame shown at a time, at the caller's size ------------------------------------------

namespace {
// Gathers the picked pixels of each frame decoded ahead, on the worker that decoded it.
class PickFinish final : public AheadFinish {
public:
    explicit PickFinish(std::shared_ptr<const CompactPick> pick) : pick_(std::move(pick)) {}
    int Finish(const AVFrame* frame, AVFrame* out) const noexcept override {
        return FillCompactFrame(frame, *pick_, out);
    }

private:
    std::shared_ptr<const CompactPick> pick_;
};
}  // namespace

namespace {

// Hang guards against a stream whose frame times never advance (as the render source has).
constexpr int kMaxFramesPerRequest = 1'000'000;
constexpr int kMaxStalledFrames = 256;
// A time this fraction of a frame's length before its start, at most the cap, is on it.
constexpr double kBoundaryFraction = 1.0 / 16.0;
constexpr double kMaxBoundaryTolerance = 0.002;
// Spans whose starts and lengths agree within this follow one another at one length (spans
// added up, or made by multiplying, round a little differently).
constexpr double kStepSlack = 1e-6;
// Times off the steps after which spans are no longer taken to go on in steps.
constexpr int kMaxMissedSteps = 2;

double BoundaryTolerance(const TimedFrame& t) {
    const double length = t.end - t.start;
    if (!(length > 0.0)) return 0.0;
    return std::min(length * kBoundaryFraction, kMaxBoundaryTolerance);
}

// The source index of each of dest places, by the image atom's nearest-pixel stretch: the step
// divided in double and held in single precision, positions accumulated in double and
// truncated, the last held to the source's edge.
void StretchIndices(int src, int dest, std::vector<int>* out) {
    out->resize(static_cast<std::size_t>(dest));
    const float step = static_cast<float>(static_cast<double>(src) / dest);
    double p = 0.0;
    for (int i = 0; i < dest; ++i) {
        (*out)[static_cast<std::size_t>(i)] =
            static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(p), src - 1));
        p += step;
    }
}

}  // namespace

void VideoReader::OnRestart() noexcept {
    DropShown();
    skipping_ = false;  // nothing passed over lies ahead of a new position
}

void VideoReader::DropShown() noexcept {
    if (shown_) av_frame_unref(shown_.get());
    if (next_) av_frame_unref(next_.get());
    shownHeld_ = nextHeld_ = ended_ = false;
    writtenSerial_ = 0;
}

const AVFrame* VideoReader::Developed(const AVFrame* frame, int lowres) noexcept {
    if (!StreamDecoder::IsStandIn(frame)) return frame;
    if (!developed_) developed_.reset(av_frame_alloc());
    extra_.frame.reset();
    extra_.by = nullptr;
    if (!developed_ || decoder_.Develop(frame, developed_.get(), lowres, &extra_) < 0)
        return nullptr;
    return developed_.get();
}

HRESULT VideoReader::ReadAt(double time, double until, int width, int height, std::uint8_t* bits,
                            std::size_t bytes, double* start, double* end) noexcept {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        static_cast<long long>(width) * height > kMaxPixels || !std::isfinite(time))
        return E_INVALIDARG;
    if (bytes / 3 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
        return E_INVALIDARG;
    if (!shown_) shown_.reset(av_frame_alloc());
    if (!next_) next_.reset(av_frame_alloc());
    if (!shown_ || !next_) return E_OUTOFMEMORY;
    pending_ = false;  // a frame Read could not hand out is read past

    // The decoder decides on its packets' times, which run as late as the frames' stamps.
    const double lag = Mpeg4StampLag();
    // A time on a frame that was passed over, after all (the last call said it would not be
    // asked for, or the times did not go on in the steps they came in): the frames start
    // again there.
    if (decoder_.PassedOverAt(TicksOf(time + lag))) {
        if (predicted_) ++missedSteps_;
        SeekTo(time);
    }
    // Frames nobody is shown need not be decoded, when the packets tell their times: from the
    // last call's time on, only `time` and times from `until` on are shown. `until` is taken
    // a frame's tolerance early, so that a next time rounded a little below it on the way
    // (spans added up) still finds every frame it shows.
    const double promised = until - kMaxBoundaryTolerance;
    skipping_ = !decoder_.Deferred() && PacketsTellFrameTimes() && !Counted() &&
                std::isfinite(until) && promised > time;
    // Spans that follow one another at one length are taken to go on so: only the times they
    // will start at are then shown, and a decoder that works many frames ahead of the one it
    // gives out (frame threads) can pass over frames past the next span too. Times that break
    // the steps twice end that for the stream.
    const double span = until - time;
    const bool stepping = haveAsked_ && std::fabs(time - askedUntil_) < kStepSlack &&
                          std::fabs(span - (askedUntil_ - askedTime_)) < kStepSlack;
    predicted_ = skipping_ && stepping && missedSteps_ < kMaxMissedSteps;
    // Reduced-resolution decoding, as far as the decoded picture stays at least twice the
    // output's size either way: a reduced decode averages blocks where the stretch picks one
    // pixel, and decoding right down to the output's size strays by about 2 levels on average
    // even on a smooth picture.
    int lowres = 0;
    if (decoder_.Deferred()) {
        const int most = decoder_.MaxLowres();
        while (lowres < most && static_cast<long long>(width) << (lowres + 2) <= width_ &&
               static_cast<long long>(height) << (lowres + 2) <= height_)
            ++lowres;
        // The frames of the next spans are decoded ahead while this one is converted.
        const double tick = av_q2d(decoder_.Stream()->time_base);
        decoder_.ForeseeShown(stepping && std::isfinite(until) && span > 0.0 && !Counted(),
                              TicksOf(until), span / tick, kMaxBoundaryTolerance / tick, lowres,
                              finish_);
    }
    decoder_.SetLateReferences(lag > 0.0);
    if (skipping_) {
        const double margin = kMaxBoundaryTolerance / av_q2d(decoder_.Stream()->time_base);
        const double step = predicted_ ? span / av_q2d(decoder_.Stream()->time_base) : 0.0;
        decoder_.SetSkipping(true, TicksOf(time + lag),
                             TicksOf((predicted_ ? until : promised) + lag), margin, step);
    } else {
        decoder_.SetSkipping(false, 0, 0, 0);
    }
    haveAsked_ = std::isfinite(until);
    askedTime_ = time;
    askedUntil_ = until;

    HRESULT hr = ReadForward(time);
    if (FAILED(hr)) return hr;
    if (shownHeld_ && !decoder_.Deferred() && StreamDecoder::IsStandIn(shown_.get())) {
        // A frame passed over is shown after all (it lasted longer than its packets told):
        // the frames start again at the time, none passed over up to it.
        if (predicted_) ++missedSteps_;
        skipping_ = false;
        decoder_.SetSkipping(false, 0, 0, 0);
        SeekTo(time);
        hr = ReadForward(time);
        if (FAILED(hr)) return hr;
    }
    // From the end of the last frame on nothing is shown.
    if (!shownHeld_ || (ended_ && !nextHeld_ && time >= shownTimes_.end))
        return READER_E_ENDOFSTREAM;
    *start = shownTimes_.start;
    *end = shownTimes_.end;
    if (writtenSerial_ == shownSerial_ && writtenWidth_ == width && writtenHeight_ == height)
        return S_FALSE;

    const AVFrame* picture = Developed(shown_.get(), lowres);
    // A frame that does not decode leaves the one shown before it.
    if (!picture) return S_FALSE;
    hr = WriteShown(picture, lowres, width, height, bits);
    if (FAILED(hr)) return hr;
    writtenSerial_ = shownSerial_;
    writtenWidth_ = width;
    writtenHeight_ = height;
    return S_OK;
}

HRESULT VideoReader::ReadForward(double time) noexcept {
    // Frames are read forward, one ahead of the frame shown, and the next frame replaces the
    // shown one once the time reaches its start.
    int reads = 0, stalled = 0;
    for (;;) {
        if (!nextHeld_) {
            if (ended_ || reads++ >= kMaxFramesPerRequest || stalled >= kMaxStalledFrames) break;
            const DecodeResult r = NextTimed(next_.get(), &nextTimes_);
            if (r == DecodeResult::Ended) {
                ended_ = true;
                break;
            }
            if (r == DecodeResult::Later) break;  // the shown frame stays
            if (r == DecodeResult::Failed) return READER_E_DECODE;
            nextHeld_ = true;
        }
        const bool due = !shownHeld_ || time >= nextTimes_.start - BoundaryTolerance(nextTimes_);
        if (!due) break;
        stalled = shownHeld_ && !(nextTimes_.end > shownTimes_.end) ? stalled + 1 : 0;
        av_frame_unref(shown_.get());
        av_frame_move_ref(shown_.get(), next_.get());
        shownTimes_ = nextTimes_;
        shownHeld_ = true;
        nextHeld_ = false;
        ++shownSerial_;
    }
    return S_OK;
}

HRESULT VideoReader::WriteShown(const AVFrame* frame, int lowres, int width, int height,
                                std::uint8_t* bits) noexcept {
    const bool announced = frame->width == width_ && frame->height == height_;
    if (lowres == 0 && announced && width == width_ && height == height_)
        return ConvertInto(frame, width, height, bits);
    try {
        // The atom's stretch, over the stream's size, and its rows (bottom-up) turned top-down.
        std::vector<int> rowsUp;
        StretchIndices(width_, width, &cols_);
        StretchIndices(height_, height, &rowsUp);
        rows_.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            rows_[static_cast<std::size_t>(y)] =
                height_ - 1 - rowsUp[static_cast<std::size_t>(height - 1 - y)];
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (lowres == 0 && !announced) {
        // A frame of another size than announced is scaled to the announced one first, as
        // ReadSample delivers it.
        try {
            full_.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(height_));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = ConvertInto(frame, width_, height_, full_.data());
        if (FAILED(hr)) return hr;
        const std::size_t row = static_cast<std::size_t>(width_) * 3;
        CopyPicked(full_.data() + row * static_cast<std::size_t>(height_ - 1),
                   -static_cast<std::ptrdiff_t>(row), width, height, bits);
        return S_OK;
    }
    // Places in the frame's own pixels.
    for (int& c : cols_) c = std::min(c >> lowres, frame->width - 1);
    for (int& r : rows_) r = std::min(r >> lowres, frame->height - 1);
    const int way = CompactWay(frame, width, height);
    if (way == kPicked) return WritePicked(frame, width, height, bits);
    if (way == kPlacedRows) {
        // Nothing is gathered ahead for it.
        finish_.reset();
        pick_.reset();
        return WritePlaced(frame, width, height, bits);
    }
    // The pick is made again only when it changes; frames decoded ahead come with it filled.
    if (!pick_ || pick_->way != way || pick_->width != width || pick_->height != height ||
        !PickFits(*pick_, frame) || pick_->cols != cols_ || pick_->rows != rows_) {
        finish_.reset();
        pick_.reset();
        try {
            auto pick = std::make_shared<CompactPick>();
            if (!MakeCompactPick(frame->format, frame->width, frame->height, width, height, way,
                                 cols_, rows_, pick.get()))
                return WritePicked(frame, width, height, bits);
            pick_ = pick;
            finish_ = std::make_shared<PickFinish>(pick_);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    const AVFrame* filled =
        extra_.frame && extra_.by && extra_.by == finish_.get() && PickFits(*pick_, frame)
            ? extra_.frame.get()
            : nullptr;
    return WriteCompact(frame, *pick_, filled, bits);
}

RowConverter* VideoReader::PlacedRows(const AVFrame* frame, long long* covered) noexcept {
    if (!placed_) placed_.reset(new (std::nothrow) RowConverter);
    if (!placed_ || !placed_->Configure(frame, frame->width, frame->height)) return nullptr;
    *covered = placed_->Cover(rows_, nullptr);
    return *covered < 0 ? nullptr : placed_.get();
}

int VideoReader::PlacedBands(long long covered, int width) const noexcept {
    // As many bands as the full conversion's (see Scaler), as far as each stays large enough
    // to be worth a thread.
    const long long pixels = covered * width;
    if (pixels < kBandedPixels) return 1;
    const int most =
        decoder_.Deferred() && decoder_.Codec() ? std::max(2, decoder_.Codec()->thread_count) : 2;
    return static_cast<int>(std::clamp<long long>(pixels / kPlacedBandPixels, 1, most));
}

HRESULT VideoReader::WritePlaced(const AVFrame* frame, int width, int height,
                                 std::uint8_t* bits) noexcept {
    // A frame that does not own its buffers cannot be lent to the converters.
    if (!frame->buf[0]) return WritePicked(frame, width, height, bits);
    long long covered = 0;
    RowConverter* converter = PlacedRows(frame, &covered);
    if (!converter) return E_OUTOFMEMORY;
    // Rows of the frame's size, only the picked ones written: rows of whole groups of pixels
    // (see ConvertInto) as they are, so that the picture takes the block of a full conversion
    // (WritePicked), others padded with room to spare.
    const int fh = frame->height;
    const std::size_t row = static_cast<std::size_t>(frame->width) * 3;
    const bool whole = frame->width % kStoreGroup == 0;
    const std::size_t pitch = whole ? row : (row + 63) & ~std::size_t(63);
    const std::size_t bytes = pitch * static_cast<std::size_t>(fh) + (whole ? 0 : 64);
    try {
        full_.resize(bytes);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = converter->Convert(frame, PlacedBands(covered, frame->width), full_.data(),
                                          full_.size(), static_cast<int>(pitch));
    if (FAILED(hr)) return hr;
    CopyPicked(full_.data(), static_cast<std::ptrdiff_t>(pitch), width, height, bits);
    return S_OK;
}

HRESULT VideoReader::WritePicked(const AVFrame* frame, int width, int height,
                                 std::uint8_t* bits) noexcept {
    const int fw = frame->width, fh = frame->height;
    const std::size_t row = static_cast<std::size_t>(fw) * 3;
    try {
        full_.resize(row * static_cast<std::size_t>(fh));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = ConvertInto(frame, fw, fh, full_.data());
    if (FAILED(hr)) return hr;
    // The conversion is bottom-up: the frame's top row is its last.
    CopyPicked(full_.data() + row * static_cast<std::size_t>(fh - 1),
               -static_cast<std::ptrdiff_t>(row), width, height, bits);
    return S_OK;
}

void VideoReader::CopyPicked(const std::uint8_t* top, std::ptrdiff_t pitch, int width, int height,
                             std::uint8_t* bits) const noexcept {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = top + pitch * rows_[static_cast<std::size_t>(y)];
        std::uint8_t* dst =
            bits + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x)
            std::memcpy(dst + 3 * x,
                        src + 3 * static_cast<std::size_t>(cols_[static_cast<std::size_t>(x)]), 3);
    }
}

HRESULT VideoReader::WriteCompact(const AVFrame* frame, const CompactPick& pick,
                                  const AVFrame* filled, std::uint8_t* bits) noexcept {
    if (!filled) {
        const int r = FillCompactFrame(frame, pick, compact_.get());
        if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        if (r < 0) return READER_E_DECODE;
        filled = compact_.get();
    }
    const AVFrame* c = filled;
    const platform::FrameColour colour = platform::FrameColourOf(c);
    SwsContext* s = CompactScaler(c->width, c->height, colour);
    if (!s) return READER_E_DECODE;
    const std::size_t pitch = (static_cast<std::size_t>(c->width) * 3 + 63) & ~std::size_t(63);
    try {
        compactOut_.resize(pitch * static_cast<std::size_t>(c->height) + 64);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    std::uint8_t* planes[4] = {compactOut_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    const int rows = sws_scale(s, c->data, c->linesize, 0, c->height, planes, strides);
    if (rows != c->height) return READER_E_DECODE;
    const int width = pick.width, height = pick.height;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src =
            compactOut_.data() + pitch * static_cast<std::size_t>(pick.RowOf(y));
        std::uint8_t* dst =
            bits + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x)
            std::memcpy(dst + 3 * x, src + 3 * static_cast<std::size_t>(pick.ColumnOf(x)), 3);
    }
    return S_OK;
}

SwsContext* VideoReader::CompactScaler(int width, int height,
                                       const platform::FrameColour& colour) noexcept {
    if (compactScaler_ && compactScalerWidth_ == width && compactScalerHeight_ == height)
        return compactScaler_.get();
    // The compact frame's converter is the full one's, at the compact size.
    compactScaler_.reset(sws_alloc_context());
    SwsContext* s = compactScaler_.get();
    if (!s || av_opt_set_int(s, "srcw", width, 0) < 0 || av_opt_set_int(s, "srch", height, 0) < 0 ||
        av_opt_set_int(s, "src_format", colour.format, 0) < 0 ||
        av_opt_set_int(s, "dstw", width, 0) < 0 || av_opt_set_int(s, "dsth", height, 0) < 0 ||
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(s, "threads", 1, 0) < 0 || sws_init_context(s, nullptr, nullptr) < 0) {
        compactScaler_.reset();
        return nullptr;
    }
    platform::TellScalerColour(s, colour);
    compactScalerWidth_ = width;
    compactScalerHeight_ = height;
    return s;
}

int VideoReader::CompactWay(const AVFrame* frame, int width, int height) noexcept {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int sample = SampleBytes(d);
    if (sample == 0) return kPicked;
    const platform::FrameColour colour = platform::FrameColourOf(frame);
    const CompactKey key{frame->format,
                         colour.fullRange ? 1 : 0,
                         colour.colorspace,
                         frame->width,
                         frame->height,
                         width,
                         height,
                         width_,
                         height_};
    if (key == compactKey_) return compactWay_;
    compactKey_ = key;
    compactWay_ = kPicked;
    compactScaler_.reset();
    if (!compact_) compact_.reset(av_frame_alloc());
    if (!compact_) return kPicked;
    // What the check found holds for every reader of the process: a host that renders many
    // clips of one format and size checks once.
    struct Found {
        std::mutex mutex;
        std::vector<std::pair<CompactKey, int>> ways;
    };
    static Found found;
    {
        std::lock_guard<std::mutex> lock(found.mutex);
        for (const auto& [k, way] : found.ways)
            if (k == key) return compactWay_ = way;
    }
    compactWay_ = FindCompactWay(frame, width, height);
    std::lock_guard<std::mutex> lock(found.mutex);
    try {
        if (found.ways.size() >= kFoundWays) found.ways.erase(found.ways.begin());
        found.ways.emplace_back(key, compactWay_);
    } catch (...) {
        // Not kept: the next reader checks again.
    }
    return compactWay_;
}

int VideoReader::FindCompactWay(const AVFrame* frame, int width, int height) noexcept {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int sample = SampleBytes(d);
    // The converter takes each pixel on its own (no filter reaches its neighbours) only for
    // some formats and sizes, each row or column on its own for more, and some treat the
    // rows at the frame's bottom edge apart; which, is found out once: a frame of noise in
    // this format goes each way, and a compact way is taken only when every pixel comes out
    // the same. A way is tried only when its frame is well smaller, the smallest first.
    const long long whole = static_cast<long long>(frame->width) * frame->height;
    const int ways[] = {kCompactColumns | kCompactRows, kCompactColumns | kCompactRows | kKeepTail,
                        kCompactRows, kCompactRows | kKeepTail, kCompactColumns};
    std::vector<std::pair<long long, int>> paying;  // a way and its compact frame's size
    try {
        for (const int way : ways) {
            CompactPick pick;
            if (!MakeCompactPick(frame->format, frame->width, frame->height, width, height, way,
                                 cols_, rows_, &pick))
                continue;
            const long long size = static_cast<long long>(pick.cw) * pick.ch;
            if (size * 2 <= whole) paying.emplace_back(size, way);
        }
        std::stable_sort(paying.begin(), paying.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    } catch (...) {
        return kPicked;
    }
    // Where no compact way is exact or pays, the picked rows alone at their own places: the
    // converter starts over at each run of adjacent rows, with the rows its filters reach, so
    // that a run costs about a row more than its rows (measured on 10-bit 4:2:0 and 4:2:2
    // frames from 640x360 to 3840x2160); worth it at three quarters of the full conversion's
    // cost or less.
    long long distinct = 0, runs = 0;
    for (int last = -2; const int r : rows_) {
        if (r == last) continue;
        ++distinct;
        if (r != last + 1) ++runs;
        last = r;
    }
    const bool placedPays = frame->buf[0] && (distinct + runs) * frame->width * 4 <= whole * 3;
    if (paying.empty() && !placedPays) return kPicked;
    FramePtr noise(av_frame_alloc());
    if (!noise) return kPicked;
    noise->format = frame->format;
    noise->width = frame->width;
    noise->height = frame->height;
    noise->color_range = frame->color_range;
    noise->colorspace = frame->colorspace;
    if (av_frame_get_buffer(noise.get(), 64) < 0) return kPicked;
    // Noise need only be unlike any picture; a shift register makes a frame of it in a few
    // milliseconds, where a multiplying generator takes several times as long.
    std::uint64_t state = 0x5eed5eed5eed5eedull;
    auto random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<unsigned>(state >> 32);
    };
    const int depth = d->comp[0].depth;
    for (int k = 0; k < d->nb_components; ++k) {
        const int plane = d->comp[k].plane;
        const bool chroma = k == 1 || k == 2;
        const int pw = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
        const int ph = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
        for (int y = 0; y < ph; ++y) {
            std::uint8_t* row =
                noise->data[plane] + static_cast<std::ptrdiff_t>(y) * noise->linesize[plane];
            for (int x = 0; x < pw; ++x) {
                const unsigned v = random() & ((1u << depth) - 1);
                if (sample == 1) {
                    row[x] = static_cast<std::uint8_t>(v);
                } else {
                    row[2 * x] = static_cast<std::uint8_t>(v & 0xff);
                    row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
    }
    std::vector<std::uint8_t> picked, compacted;
    try {
        picked.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
        compacted.resize(picked.size());
    } catch (...) {
        return kPicked;
    }
    if (FAILED(WritePicked(noise.get(), width, height, picked.data()))) return kPicked;
    for (const auto& [size, way] : paying) {
        compactScaler_.reset();
        CompactPick pick;
        if (MakeCompactPick(noise->format, noise->width, noise->height, width, height, way, cols_,
                            rows_, &pick) &&
            SUCCEEDED(WriteCompact(noise.get(), pick, nullptr, compacted.data())) &&
            picked == compacted) {
            compactWay_ = way;
            // The full conversion the noise went through is not needed again.
            std::vector<std::uint8_t>().swap(full_);
            return way;
        }
    }
    if (placedPays && SUCCEEDED(WritePlaced(noise.get(), width, height, compacted.data())) &&
        picked == compacted) {
        // The full conversion's converter (and its threads) is made again if Read needs it.
        scaler_.reset();
        return kPlacedRows;
    }
    return kPicked;
}

}  // namespace reader
