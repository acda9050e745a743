// One demuxer read by the decoders of two streams of a file (its video and its audio), so the
// file's index is held once. Each stream takes its own packets in file order; the other's,
// read on the way, wait in the other's queue until it asks for them. A queue that grows past
// its bound (one stream pulled far ahead of the other) is handed to its stream, which then
// reads on through a demuxer of its own, as a stream also does when it seeks while another
// stream shares the demuxer.
#pragma once

#include <cstddef>
#include <deque>

#include "reader/FFmpeg.h"

namespace reader {

class PacketHub {
public:
    explicit PacketHub(FormatPtr demuxer) noexcept : demuxer_(std::move(demuxer)) {}

    AVFormatContext* Demuxer() const noexcept { return demuxer_.get(); }
    // Stream `index` reads through the hub from now on; every stream no reader reads is
    // discarded by the demuxer. False when two streams read already.
    bool Join(int index) noexcept;
    // Stream `index` reads no more; its queue is dropped.
    void Leave(int index) noexcept;
    int Readers() const noexcept;
    // The next packet of stream `index` into out: 0; 1 when a packet of another stream was
    // read instead (the caller counts it against its budget and asks again); or the
    // demuxer's negative error at the end of what can be read.
    int Read(int index, AVPacket* out) noexcept;
    // Whether stream `index`'s queue outgrew its bound: the stream must read on by itself,
    // after the packets TakeQueue hands it.
    bool Overflowed(int index) const noexcept;
    std::deque<PacketPtr> TakeQueue(int index) noexcept;

    // The bound of a waiting queue: far more than the other stream is ever read ahead in a
    // render (about a second), far less than a file.
    static constexpr std::size_t kMaxQueueBytes = std::size_t(16) << 20;
    static constexpr std::size_t kMaxQueuePackets = 2048;

private:
    struct Reader {
        int index = -1;
        std::deque<PacketPtr> queue;
        std::size_t bytes = 0;
        bool overflowed = false;
    };
    Reader* Find(int index) noexcept;
    const Reader* Find(int index) const noexcept;
    void Discard() noexcept;

    FormatPtr demuxer_;
    Reader readers_[2];
};

}  // namespace reader
