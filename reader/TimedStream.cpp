// Time stamps, seeking and the skip to a seek position.
#include "reader/TimedStream.h"

#include <cmath>

namespace reader {

namespace {
// Two times closer than this are the same instant (frame times are rounded to a time base).
constexpr double kTimeEpsilon = 1e-7;
// A seek that lands after its position goes back by 2, 4, 8, ... seconds, this many times,
// before decoding from the start of the file.
constexpr int kMaxBackOffs = 6;
}  // namespace

int TimedStream::Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared,
                      int index, double origin, std::shared_ptr<PacketHub> hub) noexcept {
    origin_ = origin;
    if (hub) return decoder_.Share(path, std::move(hub), index);
    if (probe && *probe) return decoder_.Adopt(path, std::move(*probe), index);
    return decoder_.Open(path, shared, index);
}

void TimedStream::SeekTo(double position) noexcept {
    if (!(position > 0.0)) position = 0.0;  // also catches NaN
    target_ = position;
    seeking_ = true;
    backOffs_ = 0;
    OnRestart();
    const double from = position - Preroll();
    if (counted_ || from <= 0.0 || !SeekFile(from)) RewindForSeek();
}

bool TimedStream::SeekFile(double position) noexcept {
    const double tb = av_q2d(decoder_.Stream()->time_base);
    const double ticks = (position + origin_) / tb;
    if (!(std::fabs(ticks) < 9.0e18)) return false;
    fromStart_ = false;
    needKey_ = true;
    nextStart_ = position;
    DropAhead();
    return decoder_.Seek(static_cast<std::int64_t>(std::floor(ticks)));
}

void TimedStream::BackOff() noexcept {
    ++backOffs_;
    const double position = target_ - Preroll() - std::ldexp(1.0, backOffs_);
    if (backOffs_ > kMaxBackOffs || position <= 0.0 || !SeekFile(position)) RewindForSeek();
}

void TimedStream::RewindForSeek() noexcept {
    fromStart_ = true;
    needKey_ = false;
    nextStart_ = 0.0;
    DropAhead();
    decoder_.Rewind();
}

void TimedStream::DropAhead() noexcept {
    if (ahead_) av_frame_unref(ahead_.get());
    haveAhead_ = false;
}

DecodeResult TimedStream::NextStamped(AVFrame* frame, TimedFrame* times) noexcept {
    for (;;) {
        av_frame_unref(frame);
        const DecodeResult r = decoder_.Next(frame);
        if (r == DecodeResult::Ended && seeking_ && !fromStart_ && needKey_) {
            // The seek found no key frame before the end: decode from the start instead. (A
            // seek that found one and then ran out of frames was past the last frame.)
            RewindForSeek();
            continue;
        }
        if (r != DecodeResult::Frame) return r;

        const std::int64_t ts = frame->best_effort_timestamp;
        const bool stamped = !counted_ && ts != AV_NOPTS_VALUE;
        const double start = stamped
                                 ? static_cast<double>(ts) * av_q2d(decoder_.Stream()->time_base) -
                                       origin_ + StampCorrection(frame)
                                 : nextStart_;
        const double end = start + FrameDuration(frame);
        if (seeking_) {
            if (needKey_) {
                if (NeedsKeyFrame() && !frame->key_frame) continue;
                needKey_ = false;
                if (!stamped || start > target_ - Preroll() + kTimeEpsilon) {
                    // The demuxer landed after the position (or too close before it for the
                    // decoder to settle): go further back.
                    BackOff();
                    continue;
                }
            }
        }
        nextStart_ = end;
        times->start = start;
        times->end = end;
        times->skip = 0.0;
        return DecodeResult::Frame;
    }
}

DecodeResult TimedStream::NextLookingAhead(AVFrame* frame, TimedFrame* times) noexcept {
    if (!ahead_) ahead_.reset(av_frame_alloc());
    if (!following_) following_.reset(av_frame_alloc());
    if (!ahead_ || !following_) return DecodeResult::Failed;
    if (!haveAhead_) {
        const DecodeResult r = NextStamped(ahead_.get(), &aheadTimes_);
        if (r != DecodeResult::Frame) return r;
        haveAhead_ = true;
    }
    TimedFrame following;
    const DecodeResult r = NextStamped(following_.get(), &following);
    if (r == DecodeResult::Later || r == DecodeResult::Failed) {
        av_frame_unref(following_.get());
        return r;  // the frame ahead is kept for the next call
    }
    *times = aheadTimes_;
    av_frame_unref(frame);
    av_frame_move_ref(frame, ahead_.get());
    haveAhead_ = false;
    if (r == DecodeResult::Frame) {
        // A following frame that starts later ends this one, whether the duration its packet
        // gave was shorter (a gap) or longer (an overlap); equal or falling stamps keep it.
        if (following.start > times->start + kTimeEpsilon) times->end = following.start;
        av_frame_move_ref(ahead_.get(), following_.get());
        aheadTimes_ = following;
        haveAhead_ = true;
    }
    return DecodeResult::Frame;
}

DecodeResult TimedStream::NextTimed(AVFrame* frame, TimedFrame* times) noexcept {
    for (;;) {
        const DecodeResult r =
            EndsAtNextFrame() ? NextLookingAhead(frame, times) : NextStamped(frame, times);
        if (r != DecodeResult::Frame) return r;
        if (seeking_) {
            if (times->end <= target_ + kTimeEpsilon) continue;
            seeking_ = false;
            if (times->start < target_) times->skip = target_ - times->start;
        }
        return DecodeResult::Frame;
    }
}

}  // namespace reader
