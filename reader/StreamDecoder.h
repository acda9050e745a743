// Demuxes and decodes one stream of a file. Each stream the reader delivers has a demuxer of
// its own, so video and audio can be pulled at any pace without queueing the other stream's
// packets: memory stays bounded whichever stream is read, and nothing is dropped.
#pragma once

#include <cstdint>
#include <string>

#include "reader/FFmpeg.h"

namespace reader {

enum class DecodeResult {
    Frame,   // a frame was decoded
    Ended,   // the stream has no more frames
    Later,   // this call's work budget is spent; the next call goes on where this one stopped
    Failed,  // the decoder cannot go on
};

class StreamDecoder {
public:
    // Takes over an opened demuxer and decodes its stream `index`; every other stream of the
    // demuxer is discarded.
    int Adopt(const std::string& path, FormatPtr demuxer, int index) noexcept;
    // Opens a demuxer of its own on path for stream `index`, which must have the same type and
    // codec as in `probe` (the demuxer that chose the stream).
    int Open(const std::string& path, const AVFormatContext* probe, int index) noexcept;

    // The next decoded frame of the stream, written to frame.
    DecodeResult Next(AVFrame* frame) noexcept;
    // Positions the demuxer at the key frame at or before ts (in the stream's time base) and
    // flushes the decoder. False when the demuxer cannot seek.
    bool Seek(std::int64_t ts) noexcept;
    // Starts again at the beginning of the file (reopening the demuxer when it cannot seek).
    bool Rewind() noexcept;

    const AVStream* Stream() const noexcept { return demuxer_->streams[index_]; }
    const AVFormatContext* Demuxer() const noexcept { return demuxer_.get(); }
    const AVCodecContext* Codec() const noexcept { return codec_.get(); }

private:
    int OpenCodec() noexcept;
    void DiscardOtherStreams() noexcept;
    void ResetDecoder() noexcept;

    std::string path_;
    FormatPtr demuxer_;
    CodecPtr codec_;
    PacketPtr packet_;
    int index_ = -1;
    bool draining_ =
        false;  // the end of the file was reached; the decoder is giving out what it holds
    bool ended_ = false;
    bool held_ = false;  // packet_ holds a packet the decoder has yet to take
};

}  // namespace reader
