// One stream's decoded frames placed on the file's time line (seconds from the start of the
// file), with a frame-accurate seek: back to a key frame at or before the position, then
// forward, so that the next frame given out is the one that covers the position.
#pragma once

#include <cstdint>
#include <string>

#include "reader/StreamDecoder.h"

namespace reader {

struct TimedFrame {
    double start = 0.0;
    double end = 0.0;
    // Seconds at the front of the frame that lie before a seek position (a frame that
    // straddles it); 0 for every other frame.
    double skip = 0.0;
};

class TimedStream {
public:
    virtual ~TimedStream() = default;

    // origin: the file time (seconds, on the demuxer's clock) that counts as 0.
    // hub: the stream reads through it (shared has the hub's demuxer) rather than a demuxer of
    // its own.
    int Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared, int index,
             double origin, std::shared_ptr<PacketHub> hub = nullptr) noexcept;
    // The next frames given out start at this position.
    void SeekTo(double position) noexcept;

protected:
    // Length of a decoded frame in seconds.
    virtual double FrameDuration(const AVFrame* frame) const noexcept = 0;
    // Whether decoding after a seek must start at a key frame (video) or at any frame (audio).
    virtual bool NeedsKeyFrame() const noexcept = 0;
    // Seconds a decoder must run before a position for its output there to equal a decode
    // from the start (its state builds up over earlier frames); 0 when frames decode alone.
    virtual double Preroll() const noexcept { return 0.0; }
    // Called when frames before the current position will follow no more (after a seek or a
    // rewind), so a stream's own clock can start again.
    virtual void OnRestart() noexcept {}
    // Whether a frame lasts until the next frame in display order starts (video: a picture is
    // shown until the next one replaces it, whatever duration its packet claims), rather than
    // for its own decoded length (audio). Only the last frame then ends after its duration.
    virtual bool EndsAtNextFrame() const noexcept { return false; }
    // Seconds to add to a frame's time stamp: nonzero where the stamp is known to run late.
    virtual double StampCorrection(const AVFrame*) const noexcept { return 0.0; }

    DecodeResult NextTimed(AVFrame* frame, TimedFrame* times) noexcept;
    // Times frames by their count instead of their time stamps: for a stream whose container
    // carries no times of its own (a raw elementary stream), where the demuxer's guesses are
    // off by a frame. Each frame then starts where the one before it ended, and a seek decodes
    // from the start of the file, the only place where the count is known.
    void CountFrames() noexcept { counted_ = true; }
    bool Counted() const noexcept { return counted_; }
    // A time on the reader's clock in the stream's time base.
    double TicksOf(double seconds) const noexcept {
        return (seconds + origin_) / av_q2d(decoder_.Stream()->time_base);
    }

    StreamDecoder decoder_;

private:
    // Positions the demuxer for decoding up to target_, starting Preroll() seconds earlier.
    bool SeekFile(double position) noexcept;
    void BackOff() noexcept;
    void RewindForSeek() noexcept;
    // The next decoded frame with its start and the end its own duration gives, past the key
    // frame that a seek waits for.
    DecodeResult NextStamped(AVFrame* frame, TimedFrame* times) noexcept;
    // For streams whose frames end at the next one: the next frame with its end set to the
    // start of the frame after it, which is decoded ahead and kept.
    DecodeResult NextLookingAhead(AVFrame* frame, TimedFrame* times) noexcept;
    void DropAhead() noexcept;

    double origin_ = 0.0;
    double nextStart_ = 0.0;  // start of a frame that carries no time stamp
    bool seeking_ = false;    // frames before target_ are being skipped
    bool needKey_ = false;    // still waiting for the first key frame after a seek
    bool fromStart_ = true;   // decoding began at the start of the file
    double target_ = 0.0;
    int backOffs_ = 0;
    bool counted_ = false;  // frames are timed by their count
    // The frame decoded ahead (EndsAtNextFrame streams), with its times, and the frame that
    // the one after it is decoded into.
    FramePtr ahead_;
    FramePtr following_;
    TimedFrame aheadTimes_;
    bool haveAhead_ = false;
};

}  // namespace reader
