// Owners for FFmpeg's objects, shared by every file that wraps FFmpeg: the media reader, the
// video decompressor, the audio converter and the writers hold their demuxers, muxers,
// codecs, frames, packets, scalers and resamplers in them. Like FrameColour.h it brings
// FFmpeg's own headers with it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform {

// An input (demuxer) context, opened by avformat_open_input.
struct FormatCloser {
    void operator()(AVFormatContext* f) const noexcept { avformat_close_input(&f); }
};
// An output (muxer) context, made by avformat_alloc_output_context2: its file, if still
// open, is closed before the context is freed.
struct OutputFormatFreer {
    void operator()(AVFormatContext* f) const noexcept {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct ParametersFreer {
    void operator()(AVCodecParameters* p) const noexcept { avcodec_parameters_free(&p); }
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
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

}  // namespace platform
