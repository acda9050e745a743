// Demuxes and decodes one stream of a file. Each stream the reader delivers has a demuxer of
// its own, so video and audio can be pulled at any pace without queueing the other stream's
// packets: memory stays bounded whichever stream is read, and nothing is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

    // The next decoded frame of the stream, written to frame. For a stream whose frames are
    // coded each on its own (intra-only codecs) the frame is not decoded yet: it is a stand-in
    // that carries its packet's times, key flag and packets (see IsStandIn), decoded by
    // Develop once it is wanted, so frames that are passed over cost no decoding.
    DecodeResult Next(AVFrame* frame) noexcept;
    // Whether frame is a stand-in for a frame that has not been decoded.
    static bool IsStandIn(const AVFrame* frame) noexcept;
    // Decodes the stand-in into out, at 1/2^lowres of the stream's size (0: full size; the
    // codec must offer it: MaxLowres). Returns 0 or a negative FFmpeg error.
    int Develop(const AVFrame* standIn, AVFrame* out, int lowres) noexcept;
    // The largest reduction Develop can decode at (0: none).
    int MaxLowres() const noexcept;
    // Whether the stream's frames are handed out as stand-ins.
    bool Deferred() const noexcept { return deferred_; }
    // Positions the demuxer at the key frame at or before ts (in the stream's time base) and
    // flushes the decoder. False when the demuxer cannot seek.
    bool Seek(std::int64_t ts) noexcept;
    // Starts again at the beginning of the file (reopening the demuxer when it cannot seek).
    bool Rewind() noexcept;

    const AVStream* Stream() const noexcept { return demuxer_->streams[index_]; }
    const AVFormatContext* Demuxer() const noexcept { return demuxer_.get(); }
    const AVCodecContext* Codec() const noexcept { return codec_.get(); }

private:
    int OpenCodec(int lowres = 0) noexcept;
    DecodeResult NextStandIn(AVFrame* frame) noexcept;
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

    // Intra-only streams: frames are decoded only when developed. A frame that is not a key
    // frame (some intra-only codecs carry state from frame to frame) is decoded after the
    // packets from the key frame before it, which its stand-in holds too; run_ holds them.
    bool deferred_ = false;
    int lowres_ = 0;
    std::vector<PacketPtr> run_;
    std::uint64_t runSerial_ = 0;
    bool runCut_ = false;  // run_ lost its first packets to its bound
    // The packet of the run the decoder took last, so that the next frame of the same run
    // needs only its own packet.
    std::uint64_t decodedRun_ = 0;
    int decodedIndex_ = -1;
};

}  // namespace reader
