// Frames of an intra-only stream decoded ahead of the reader on worker threads: the frames a
// render will be shown next are decoded while it converts the one before, each worker with a
// decoder of its own, so a codec that decodes a frame at a time still uses the processors the
// process has.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reader/FFmpeg.h"

namespace reader {

// Work done on a worker on each frame it decoded, while the frame is still in that processor's
// cache (gathering the pixels a smaller output picks, say). Called on several workers at once.
class AheadFinish {
public:
    virtual ~AheadFinish() = default;
    // Makes out from frame: 0, or a negative error (the frame is still given, unfinished).
    virtual int Finish(const AVFrame* frame, AVFrame* out) const noexcept = 0;
};

// What a worker made of a frame besides decoding it: out of `by`'s Finish (null: nothing).
struct AheadExtra {
    FramePtr frame;
    const AheadFinish* by = nullptr;
};

class AheadDecoder {
public:
    // Decodes frames of a stream with these parameters on `workers` threads (at least 1),
    // holding at most `frames` of them at once, decoded or being decoded (at least 1).
    AheadDecoder(const AVCodecParameters* params, AVRational timeBase, unsigned workers,
                 std::size_t frames) noexcept;
    AheadDecoder(const AheadDecoder&) = delete;
    AheadDecoder& operator=(const AheadDecoder&) = delete;
    // Waits for the frames being decoded; the others are dropped.
    ~AheadDecoder();

    // Whether the workers and their parameters were set up.
    bool Ready() const noexcept { return params_ != nullptr; }
    // How many frames may be asked for at once.
    std::size_t Capacity() const noexcept { return capacity_; }
    // Frames asked for and not yet taken or dropped.
    std::size_t Pending() const noexcept;

    // Starts decoding packet, a frame that needs no other, for the frame key names (key
    // stays alive while the job holds its reference), at 1/2^lowres of the stream's size.
    // pts orders the jobs for DropBefore. False when Capacity frames are pending, when key
    // has a job already, or on a failed allocation.
    // finish, when given, is run on the decoded frame too.
    bool Start(const AVBufferRef* key, const AVPacket* packet, std::int64_t pts, int lowres,
               std::shared_ptr<const AheadFinish> finish = nullptr) noexcept;
    // Whether a frame for key is pending (at any reduction).
    bool Has(const void* key) const noexcept;
    // The frame decoded for key at lowres, waited for: 1 with the frame in out (and what was
    // made of it in extra, when asked), a negative FFmpeg error the decoder gave, or 0 when no
    // frame for key at lowres was asked for (one at another reduction is dropped).
    int Take(const void* key, int lowres, AVFrame* out, AheadExtra* extra = nullptr) noexcept;
    // Drops the frames of jobs placed before pts (a frame being decoded finishes, unseen).
    void DropBefore(std::int64_t pts) noexcept;
    // Drops every frame asked for.
    void Clear() noexcept;

private:
    enum class State { Queued, Running, Done };
    struct Job {
        AVBufferRef* key = nullptr;  // a reference to the frame's owner
        PacketPtr packet;
        std::int64_t pts = 0;
        int lowres = 0;
        State state = State::Queued;
        bool dropped = false;
        int result = 0;
        FramePtr frame;
        std::shared_ptr<const AheadFinish> finish;
        FramePtr finished;
        ~Job() { av_buffer_unref(&key); }
    };

    void Work() noexcept;
    // Decodes job's packet on a worker's own decoder, reopened when the reduction changes.
    static int Decode(const AVCodecParameters* params, AVRational timeBase, CodecPtr* codec,
                      Job* job) noexcept;
    // Unlinks a job nobody will take; one a worker decodes is unlinked by that worker.
    void DropLocked(std::list<std::shared_ptr<Job>>::iterator it) noexcept;

    AVCodecParameters* params_ = nullptr;
    AVRational timeBase_{0, 1};
    std::size_t capacity_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a job was queued, or the workers are to stop
    std::condition_variable done_;  // a job was decoded
    std::list<std::shared_ptr<Job>> jobs_;
    std::size_t pending_ = 0;  // jobs not dropped
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace reader
