// Two streams' packets from one demuxer.
#include "reader/PacketHub.h"

namespace reader {

// Free slots hold index -1, so without the sign test a search for -1 would return one of them.
PacketHub::Reader* PacketHub::Find(int index) noexcept {
    for (Reader& r : readers_)
        if (r.index == index && index >= 0) return &r;
    return nullptr;
}

const PacketHub::Reader* PacketHub::Find(int index) const noexcept {
    for (const Reader& r : readers_)
        if (r.index == index && index >= 0) return &r;
    return nullptr;
}

// Depends on readers_ being up to date, so it runs after each change of a slot.
void PacketHub::Discard() noexcept {
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
        demuxer_->streams[i]->discard =
            Find(static_cast<int>(i)) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool PacketHub::Join(int index) noexcept {
    if (!demuxer_ || index < 0 || static_cast<unsigned>(index) >= demuxer_->nb_streams)
        return false;
    // Joining twice succeeds and leaves the packets already waiting untouched.
    if (Find(index)) return true;
    for (Reader& r : readers_)
        if (r.index < 0) {
            r = Reader{};
            r.index = index;
            Discard();
            return true;
        }
    return false;
}

void PacketHub::Leave(int index) noexcept {
    if (Reader* r = Find(index)) {
        *r = Reader{};
        Discard();
    }
}

int PacketHub::Readers() const noexcept {
    int n = 0;
    for (const Reader& r : readers_) n += r.index >= 0;
    return n;
}

int PacketHub::Read(int index, AVPacket* out) noexcept {
    Reader* me = Find(index);
    if (!me) return AVERROR(EINVAL);
    // Waiting packets were read before anything the demuxer will give next, so they must go first
    // to keep file order.
    if (!me->queue.empty()) {
        av_packet_move_ref(out, me->queue.front().get());
        // The clamp keeps the unsigned count from wrapping below zero.
        me->bytes -= std::min<std::size_t>(me->bytes, static_cast<std::size_t>(out->size));
        me->queue.pop_front();
        return 0;
    }
    const int r = av_read_frame(demuxer_.get(), out);
    if (r < 0) return r;
    if (out->stream_index == index) return 0;
    Reader* other = Find(out->stream_index);
    // Once a packet has been dropped, later ones are not queued either, so the queue stays an
    // unbroken run up to the gap.
    if (other && !other->overflowed) {
        // With 15 MiB waiting, a 2 MiB packet would pass the 16 MiB bound, so it is dropped and
        // the stream marked.
        if (other->bytes + static_cast<std::size_t>(out->size) > kMaxQueueBytes ||
            other->queue.size() >= kMaxQueuePackets) {
            other->overflowed = true;
        } else {
            PacketPtr p(av_packet_alloc());
            if (p) {
                try {
                    av_packet_move_ref(p.get(), out);
                    other->bytes += static_cast<std::size_t>(p->size);
                    other->queue.push_back(std::move(p));
                    return 1;
                } catch (...) {
                    other->overflowed = true;
                }
            } else {
                other->overflowed = true;
            }
        }
    }
    // Leaves out blank, ready for the caller's next try.
    av_packet_unref(out);
    return 1;
}

bool PacketHub::Overflowed(int index) const noexcept {
    const Reader* r = Find(index);
    return r && r->overflowed;
}

// The overflow mark stays set, so nothing more is queued for this stream until its slot is reset
// by Leave. An unknown index gives an empty queue.
std::deque<PacketPtr> PacketHub::TakeQueue(int index) noexcept {
    std::deque<PacketPtr> q;
    if (Reader* r = Find(index)) {
        q.swap(r->queue);
        r->bytes = 0;
    }
    return q;
}

}  // namespace reader
