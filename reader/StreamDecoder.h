// Demuxes and decodes one stream of a file. The video and audio of a file share one demuxer
// (a PacketHub) while they are read about in step, so the file's index is held once; a stream
// pulled far ahead of the other, or sought away from it, goes on through a demuxer of its own,
// so video and audio can be pulled at any pace: memory stays bounded whichever stream is read,
// and nothing is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "reader/AheadDecoder.h"
#include "reader/FFmpeg.h"
#include "reader/PacketHub.h"

namespace reader {

enum class DecodeResult {
    Frame,   // a frame was decoded
    Ended,   // the stream has no more frames
    Later,   // this call's work budget is spent; the next call goes on where this one stopped
    Failed,  // the decoder cannot go on
};

class StreamDecoder {
public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    ~StreamDecoder() {
        if (hub_) hub_->Leave(index_);
    }

    // Takes over an opened demuxer and decodes its stream `index`; every other stream of the
    // demuxer is discarded.
    int Adopt(const std::string& path, FormatPtr demuxer, int index) noexcept;
    // Opens a demuxer of its own on path for stream `index`, which must have the same type and
    // codec as in `probe` (the demuxer that chose the stream).
    int Open(const std::string& path, const AVFormatContext* probe, int index) noexcept;
    // Decodes stream `index` of the demuxer the hub holds, which another stream's decoder may
    // read too.
    int Share(const std::string& path, std::shared_ptr<PacketHub> hub, int index) noexcept;

    // The next decoded frame of the stream, written to frame. For a stream whose frames are
    // coded each on its own (intra-only codecs) the frame is not decoded yet: it is a stand-in
    // that carries its packet's times, key flag and packets (see IsStandIn), decoded by
    // Develop once it is wanted, so frames that are passed over cost no decoding.
    DecodeResult Next(AVFrame* frame) noexcept;
    // Whether frame is a stand-in for a frame that has not been decoded.
    static bool IsStandIn(const AVFrame* frame) noexcept;
    // Decodes the stand-in into out, at 1/2^lowres of the stream's size (0: full size; the
    // codec must offer it: MaxLowres). Returns 0 or a negative FFmpeg error.
    // extra, when given, receives what a worker made of a frame decoded ahead (ForeseeShown).
    int Develop(const AVFrame* standIn, AVFrame* out, int lowres,
                AheadExtra* extra = nullptr) noexcept;
    // The largest reduction Develop can decode at (0: none).
    int MaxLowres() const noexcept;
    // Whether the stream's frames are handed out as stand-ins.
    bool Deferred() const noexcept { return deferred_; }
    // For a deferred stream: the caller's times are expected to go on from `from` in steps of
    // `step` ticks (each within margin ticks, as in SetSkipping), and its frames to be
    // developed at lowres; the frames shown at the next of those times are then decoded ahead,
    // on worker threads, while the caller works on the one before. Off: nothing more is
    // started. Only a stand-in developed at the reduction it was decoded at takes the frame
    // decoded ahead, and a wrong guess costs only the work done for it.
    // finish, when given, is run on each frame decoded ahead, on the worker.
    void ForeseeShown(bool on, double from, double step, double margin, int lowres,
                      std::shared_ptr<const AheadFinish> finish = nullptr) noexcept;

    // Lets the decoder pass over frames that no other frame is decoded from and that nobody
    // is shown: those shown at no time from `until` on (their successor in display order
    // starts by then) nor at `now`. Times are in the stream's time base; margin is how far
    // before a frame's start a time still counts as on it. A frame passed over is still given
    // out, in its place, as a stand-in that cannot be developed, with its packet's times, so
    // the times of every other frame stay as a full decode gives them. Streams whose packets
    // carry no presentation times pass over nothing.
    // step (> 0): the caller's times are expected to go on from `until` in steps of this
    // many ticks, each within the margin either way, and only those times are taken as shown:
    // a frame that lies between them is passed over too. A time that then falls on a frame passed
    // over is told by PassedOverAt, and the caller goes back for it.
    void SetSkipping(bool on, double now, double until, double margin, double step = 0) noexcept;
    // Tells that a frame whose packet carries no presentation time is stamped with the decoding
    // time of the next packet that carries none (a decoder that holds each reference frame back
    // until the next one comes, in a file that stores decoding times only), so that those
    // packets tell where frames start too. Taken only once decoded frames bear it out.
    void SetLateReferences(bool on) noexcept;
    // Whether a frame passed over since the decoder last started again could be the one shown
    // at ticks (in the stream's time base).
    bool PassedOverAt(double ticks) const noexcept;
    bool PassedOverAny() const noexcept { return !passedOver_.empty(); }
    // Positions the demuxer at the key frame at or before ts (in the stream's time base) and
    // flushes the decoder. False when the demuxer cannot seek.
    bool Seek(std::int64_t ts) noexcept;
    // Starts again at the beginning of the file (reopening the demuxer when it cannot seek).
    bool Rewind() noexcept;

    const AVStream* Stream() const noexcept { return Fmt()->streams[index_]; }
    const AVFormatContext* Demuxer() const noexcept { return Fmt(); }
    const AVCodecContext* Codec() const noexcept { return codec_.get(); }

private:
    AVFormatContext* Fmt() const noexcept { return hub_ ? hub_->Demuxer() : demuxer_.get(); }
    // The stream's next packet from the file: 0; 1 when a packet of another stream was read
    // (counted against the budget); or a negative error at the end of what can be read.
    int ReadPacket(AVPacket* out) noexcept;
    // Leaves the hub for a demuxer of its own; keepQueue: reads on after the last packet the
    // hub gave it or holds for it (else it is to seek).
    bool GoOwn(bool keepQueue) noexcept;
    int OpenCodec(int lowres = 0) noexcept;
    DecodeResult NextStandIn(AVFrame* frame) noexcept;
    // The next stand-in: one read ahead, else the next from the file.
    DecodeResult NextDeferred(AVFrame* frame) noexcept;
    // Reads stand-ins ahead as far as the foreseen times need and starts decoding the frames
    // shown at them.
    void DevelopAhead() noexcept;
    // The stream's next packet into out: 0, 1 when the call's budget is spent first, or a
    // negative error at the end of what can be read.
    int ReadOwn(AVPacket* out, int* packets, int* readErrors) noexcept;
    // Sets the decoder to pass over the packet's frame, or not.
    void DecideSkip(const AVPacket* packet) noexcept;
    // Times of the packets sent last, the oldest overwritten first.
    struct Recent {
        std::vector<std::int64_t> times;
        std::size_t next = 0;
        void Clear() noexcept {
            times.clear();
            next = 0;
        }
    };
    static void Remember(Recent* recent, std::int64_t t) noexcept;
    // Whether a frame decoded from the packet tagged `tag`, which carried no presentation time,
    // bears its stamp as SetLateReferences says.
    void CheckLateStamp(std::uint64_t tag, std::int64_t stamp) noexcept;
    // A decoded frame in its place among the stand-ins of frames passed over before it.
    DecodeResult InOrder(AVFrame* frame) noexcept;
    DecodeResult GiveSkipped(AVFrame* frame) noexcept;
    void DiscardOtherStreams() noexcept;
    void ResetDecoder() noexcept;

    std::string path_;
    FormatPtr demuxer_;  // its own, when it reads through no hub
    std::shared_ptr<PacketHub> hub_;
    // Packets the hub held for it when it left, read before its own demuxer's; and the last
    // packet it had, after which its own demuxer goes on (found by position, else time).
    std::deque<PacketPtr> carried_;
    bool resync_ = false;
    std::int64_t resyncPos_ = -1;
    std::int64_t resyncDts_ = AV_NOPTS_VALUE;
    std::int64_t lastPos_ = -1;
    std::int64_t lastDts_ = AV_NOPTS_VALUE;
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
    // Decoding ahead (ForeseeShown): the stand-ins read past the one given out last, and the
    // workers, made the first time they are wanted.
    struct Foresight {
        bool on = false;
        double from = 0.0, step = 0.0, margin = 0.0;
        int lowres = 0;
        std::shared_ptr<const AheadFinish> finish;
    };
    Foresight foresight_;
    std::deque<FramePtr> readAhead_;
    std::unique_ptr<AheadDecoder> ahead_;
    bool noWorkers_ = false;  // the process has no processor to spare for them

    // Passing over frames nobody is shown (SetSkipping).
    struct Skipping {
        bool on = false;
        double now = 0.0, until = 0.0, margin = 0.0, step = 0.0;
    };
    // Where each frame passed over could be shown: from its start less the margin to the
    // start of its successor (as far as the packets tell it, never earlier), in ticks; those
    // that end before the time asked last are dropped.
    struct Span {
        double from = 0.0, to = 0.0;
    };
    std::deque<Span> passedOver_;
    Skipping skip_;
    std::deque<PacketPtr> lookahead_;      // the stream's packets read ahead, when skipping
    std::vector<PacketPtr> sparePackets_;  // emptied ones, for reuse
    bool demuxEnded_ = false;
    Recent recentPts_;  // presentation times of the packets sent last
    // Decoding times of the packets sent last without a presentation time (SetLateReferences).
    Recent recentLate_;
    bool lateReferences_ = false;
    int lateTrusted_ = 0;  // frames that bore it out in a row (negative: one did not)
    struct Skipped {
        std::int64_t pts = 0, dts = 0, duration = 0;
    };
    std::vector<Skipped> skipped_;  // frames asked to be passed over, by presentation time
    FramePtr heldOut_;              // a decoded frame given out after skipped ones before it
    bool haveHeldOut_ = false;
    std::int64_t heldPlace_ = 0;  // its packet's presentation time
    // Packets sent are tagged with their count; the last ones' times by tag.
    static constexpr std::size_t kSentTimes = 64;
    struct SentTime {
        std::uint64_t tag = 0;
        std::int64_t pts = 0;
        std::int64_t dts = 0;
    };
    SentTime sentTimes_[kSentTimes];
    std::uint64_t tagCount_ = 0;
    std::int64_t heldTag_ = 0;
    // Decoded frames in a row stamped with their packets' times (negative: one was not, and
    // nothing is passed over in this stream).
    int trusted_ = 0;
    AVDiscard heldDiscard_ = AVDISCARD_DEFAULT;  // what was decided for the held packet
};

}  // namespace reader
