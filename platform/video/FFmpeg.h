// Owners for FFmpeg's objects, shared by the files that wrap FFmpeg (the media reader holds
// its demuxer, decoders, frames, packets, scaler and resampler in them). Like FrameColour.h it
// brings FFmpeg's own headers with it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform {

struct FormatCloser {
    void operator()(AVFormatContext* f) const noexcept { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
struct ResamplerFreer {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

}  // namespace platform
