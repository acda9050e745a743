// The video stream of an open file, delivered as 24-bit frames of the stream's size: blue,
// green, red bytes, bottom row first, rows not padded (width × 3 bytes each), which is the
// layout an image atom copies from when given width × height × 24.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/FrameColour.h"
#include "reader/CompactFrame.h"
#include "reader/RowConverter.h"
#include "reader/TimedStream.h"
#include "runtime/Com.h"

namespace reader {

class VideoReader final : public TimedStream {
public:
    // Reads the stream's size and frame rate; fails for a size no frame could be made in.
    int Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared, int index,
             double origin, std::shared_ptr<PacketHub> hub = nullptr) noexcept;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }

    // The next frame as a task-allocated block owned by the caller.
    HRESULT Read(void** data, LONG* size, double* start, double* end) noexcept;
    // IMediaReaderFrames::ReadFrameAt: the frame shown at time, written at width x height.
    HRESULT ReadAt(double time, double until, int width, int height, std::uint8_t* bits,
                   std::size_t bytes, double* start, double* end) noexcept;

    // Frames larger than this are refused rather than allocated.
    static constexpr int kMaxDimension = 16384;
    static constexpr long long kMaxPixels = 64ll * 1024 * 1024;

protected:
    double FrameDuration(const AVFrame* frame) const noexcept override;
    bool NeedsKeyFrame() const noexcept override { return true; }
    bool EndsAtNextFrame() const noexcept override { return true; }
    double StampCorrection(const AVFrame* frame) const noexcept override;
    void OnRestart() noexcept override;

private:
    // Whether a packet's presentation time is the time its decoded frame is stamped with, so
    // that a frame passed over can be given its packet's time.
    bool PacketsTellFrameTimes() const noexcept;
    // Seconds an MPEG-4 Visual frame's stamp runs late in a file that stores decoding times
    // only (see StampCorrection); 0 for other streams.
    double Mpeg4StampLag() const noexcept;
    // ReadAt's reading forward to the frame shown at time.
    HRESULT ReadForward(double time) noexcept;
    HRESULT Convert(const AVFrame* frame, void** data) noexcept;
    // Converts frame to BGR24 of width x height into block (bottom-up rows, not padded).
    HRESULT ConvertInto(const AVFrame* frame, int width, int height, std::uint8_t* block) noexcept;
    // The scaler from frames of this size and format to width x height in BGR24.
    SwsContext* Scaler(int width, int height, AVPixelFormat format, int outWidth,
                       int outHeight) noexcept;
    // Converts frame into block (bytes long) as rows from top, stride bytes apart.
    HRESULT ScaleInto(SwsContext* s, const AVFrame* frame, int width, int height,
                      std::uint8_t* block, std::size_t bytes, std::uint8_t* top,
                      int stride) noexcept;
    // Decodes a stand-in frame (see StreamDecoder::Next) into developed_; decoded frames are
    // passed through. Null when it cannot be decoded.
    const AVFrame* Developed(const AVFrame* frame, int lowres) noexcept;
    // The shown frame (decoded at 1/2^lowres of the stream's size) written at width x height.
    HRESULT WriteShown(const AVFrame* frame, int lowres, int width, int height,
                       std::uint8_t* bits) noexcept;
    // How the frame's pixels at the picked places (cols_, rows_: top-down, in the frame's own
    // pixels) are converted: one of CompactWays, or kPlacedRows where no compact way is exact
    // or pays: just the picked rows of the frame converted, each at its own place in a
    // frame-sized picture (exact also where the conversion of a row depends on where the row
    // lies in the frame, as a dither or the treatment of the frame's edges does).
    int CompactWay(const AVFrame* frame, int width, int height) noexcept;
    static constexpr int kPlacedRows = 8;
    // Checks which way is exact for this frame's format and these sizes.
    int FindCompactWay(const AVFrame* frame, int width, int height) noexcept;
    // Checks whose result the process keeps.
    static constexpr std::size_t kFoundWays = 64;
    // Converts the pick of frame (already gathered in filled, when not null) into bits.
    HRESULT WriteCompact(const AVFrame* frame, const CompactPick& pick, const AVFrame* filled,
                         std::uint8_t* bits) noexcept;
    SwsContext* CompactScaler(int width, int height, const platform::FrameColour& colour) noexcept;
    // The picked pixels of a full conversion of frame at its own size.
    // Copies the picked pixels (cols_, rows_) of a top-down BGR picture, row r at
    // top + r * pitch, into bits, bottom-up.
    void CopyPicked(const std::uint8_t* top, std::ptrdiff_t pitch, int width, int height,
                    std::uint8_t* bits) const noexcept;
    HRESULT WritePicked(const AVFrame* frame, int width, int height, std::uint8_t* bits) noexcept;
    // The picked pixels of a conversion of only the picked rows (kPlacedRows).
    HRESULT WritePlaced(const AVFrame* frame, int width, int height, std::uint8_t* bits) noexcept;
    // The converter of the picked rows, set up for frame at its own size and given rows_
    // (made when first needed); null when it cannot be. *covered: the rows it converts.
    RowConverter* PlacedRows(const AVFrame* frame, long long* covered) noexcept;
    // The bands the picked rows are converted in, for `covered` rows of `width` pixels.
    int PlacedBands(long long covered, int width) const noexcept;
    void DropShown() noexcept;

    // Widths (in pixels) whose rows the scaler stores in whole groups, never past their end.
    static constexpr int kStoreGroup = 32;
    // Frames of at least this many pixels are converted on two threads.
    static constexpr long long kBandedPixels = 640ll * 480;
    // Rows converted at their own places are shared out in bands of at least this many pixels.
    static constexpr long long kPlacedBandPixels = 65536;

    int width_ = 0;
    int height_ = 0;
    double defaultDuration_ = 0.04;
    bool decodingTimesOnly_ = false;  // the container stores decoding times only
    FramePtr frame_;
    ScalerPtr scaler_;
    int scalerWidth_ = 0;  // the frames scaler_ converts
    int scalerHeight_ = 0;
    int scalerOutWidth_ = 0;  // the size it converts them to
    int scalerOutHeight_ = 0;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE;
    FramePtr target_;               // lends the scaler the block it writes
    bool scalerTold_ = false;       // scaler_ has been given the input's range and colorspace
    bool scalerFullRange_ = false;  // what the scaler was last told about its input
    int scalerColorspace_ = -1;
    std::vector<std::uint8_t> scaled_;  // rows of other widths before they are copied out
    // A decoded frame whose block could not be allocated is kept for the next call.
    bool pending_ = false;
    TimedFrame pendingTimes_;
    FramePtr developed_;

    // ReadAt: the frame shown and the one after it, not converted.
    FramePtr shown_;
    FramePtr next_;
    TimedFrame shownTimes_;
    TimedFrame nextTimes_;
    bool shownHeld_ = false;
    bool nextHeld_ = false;
    bool ended_ = false;
    std::uint64_t shownSerial_ = 0;    // counts the frames taken as shown
    std::uint64_t writtenSerial_ = 0;  // the one last written (0: none)
    int writtenWidth_ = 0;
    int writtenHeight_ = 0;
    // Whether the decoder may pass frames over, and the time and promise of the last ReadAt.
    bool skipping_ = false;
    bool haveAsked_ = false;
    double askedTime_ = 0.0;
    double askedUntil_ = 0.0;
    // The decoder was told the times go on in steps (see ReadAt); times off them, so far.
    bool predicted_ = false;
    int missedSteps_ = 0;
    // The picked pixels: columns and rows (top-down) of the frame for each output pixel.
    std::vector<int> cols_;
    std::vector<int> rows_;
    std::vector<std::uint8_t> full_;        // a full conversion that pixels are picked from
    std::unique_ptr<RowConverter> placed_;  // converts the picked rows alone (kPlacedRows)
    // The compact frame and what is known about it for one configuration of input and output.
    FramePtr compact_;
    ScalerPtr compactScaler_;
    std::vector<std::uint8_t> compactOut_;
    // The pick of the last frame written, and the work that gathers it on the workers that
    // decode frames ahead; and what they made of the frame developed last.
    std::shared_ptr<const CompactPick> pick_;
    std::shared_ptr<const AheadFinish> finish_;
    AheadExtra extra_;
    struct CompactKey {
        int format = -1, fullRange = -1, colorspace = -1;
        int width = 0, height = 0, outWidth = 0, outHeight = 0;
        int streamWidth = 0, streamHeight = 0;  // what the picks are taken over
        bool operator==(const CompactKey&) const = default;
    };
    CompactKey compactKey_;
    int compactWay_ = kPicked;
    int compactScalerWidth_ = 0;
    int compactScalerHeight_ = 0;
};

}  // namespace reader
