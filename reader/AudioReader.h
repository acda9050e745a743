// The audio stream of an open file, delivered as interleaved signed 16-bit PCM at the
// stream's own rate and channel count. Block times run on a sample clock, so consecutive
// blocks join exactly: each block starts where the previous one ended.
#pragma once

#include <cmath>
#include <cstdint>

#include "reader/TimedStream.h"
#include "runtime/Com.h"

namespace reader {

class AudioReader final : public TimedStream {
public:
    ~AudioReader() override { av_channel_layout_uninit(&inLayout_); }

    int Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared, int index,
             double origin, std::shared_ptr<PacketHub> hub = nullptr) noexcept;

    int Channels() const noexcept { return channels_; }
    int Rate() const noexcept { return rate_; }
    static constexpr int kBits = 16;

    HRESULT Read(void** data, LONG* size, double* start, double* end) noexcept;

    static constexpr int kMaxChannels = 32;
    static constexpr int kMaxRate = 768000;

protected:
    double FrameDuration(const AVFrame* frame) const noexcept override;
    bool NeedsKeyFrame() const noexcept override { return false; }
    double Preroll() const noexcept override { return preroll_; }
    void OnRestart() noexcept override;

private:
    HRESULT PrepareResampler(const AVFrame* frame) noexcept;
    HRESULT Deliver(std::uint8_t* block, int samples, int skipSamples, double frameStart,
                    void** data, LONG* size, double* start, double* end) noexcept;

    // Seconds decoded and dropped before a seek position, so the decoder's state there (the
    // overlap of transform blocks, a bit reservoir, filter memories) is the state a decode
    // from the start has.
    static double PrerollOf(const AVCodecParameters* par) noexcept;

    int channels_ = 0;
    int rate_ = 0;
    double preroll_ = 0.0;
    // Where the container says the stream's audio ends (seconds on the reader's clock): an
    // MP4 file's track length leaves out the encoder's padding after the last sample, which
    // the decoder would give out as audio. Infinite where the container says nothing exact.
    double end_ = HUGE_VAL;
    bool pastEnd_ = false;
    FramePtr frame_;
    ResamplerPtr resampler_;
    AVChannelLayout inLayout_{};
    int inFormat_ = -1;
    int inRate_ = 0;
    bool flushed_ = false;
    // The sample clock: the time of the first sample after a start or seek, and the number of
    // samples given out since.
    bool anchored_ = false;
    double anchor_ = 0.0;
    std::int64_t samplesOut_ = 0;
};

}  // namespace reader
