// The video stream of an open file, delivered as 24-bit frames of the stream's size: blue,
// green, red bytes, bottom row first, rows not padded (width × 3 bytes each), which is the
// layout an image atom copies from when given width × height × 24.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/TimedStream.h"
#include "runtime/Com.h"

namespace reader {

class VideoReader final : public TimedStream {
public:
    // Reads the stream's size and frame rate; fails for a size no frame could be made in.
    int Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared, int index,
             double origin) noexcept;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }

    // The next frame as a task-allocated block owned by the caller.
    HRESULT Read(void** data, LONG* size, double* start, double* end) noexcept;

    // Frames larger than this are refused rather than allocated.
    static constexpr int kMaxDimension = 16384;
    static constexpr long long kMaxPixels = 64ll * 1024 * 1024;

protected:
    double FrameDuration(const AVFrame* frame) const noexcept override;
    bool NeedsKeyFrame() const noexcept override { return true; }
    bool EndsAtNextFrame() const noexcept override { return true; }
    double StampCorrection(const AVFrame* frame) const noexcept override;

private:
    HRESULT Convert(const AVFrame* frame, void** data) noexcept;
    // The scaler from frames of this size and format to the stream's size in BGR24.
    SwsContext* Scaler(int width, int height, AVPixelFormat format) noexcept;
    // Converts frame into block (bytes long) as rows from top, stride bytes apart.
    HRESULT ScaleInto(SwsContext* s, const AVFrame* frame, std::uint8_t* block, std::size_t bytes,
                      std::uint8_t* top, int stride) noexcept;

    // Widths (in pixels) whose rows the scaler stores in whole groups, never past their end.
    static constexpr int kStoreGroup = 32;
    // Frames of at least this many pixels are converted on two threads.
    static constexpr long long kBandedPixels = 640ll * 480;

    int width_ = 0;
    int height_ = 0;
    double defaultDuration_ = 0.04;
    bool decodingTimesOnly_ = false;  // the container stores decoding times only
    FramePtr frame_;
    ScalerPtr scaler_;
    int scalerWidth_ = 0;  // the frames scaler_ converts
    int scalerHeight_ = 0;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE;
    FramePtr target_;               // lends the scaler the block it writes
    bool scalerTold_ = false;       // scaler_ has been given the input's range and colorspace
    bool scalerFullRange_ = false;  // what the scaler was last told about its input
    int scalerColorspace_ = -1;
    std::vector<std::uint8_t> scaled_;  // rows of other widths before they are copied out
    // A decoded frame whose block could not be allocated is kept for the next call.
    bool pending_ = false;
    TimedFrame pendingTimes_;
};

}  // namespace reader
