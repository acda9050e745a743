// Worker threads, each with a decoder of its own, that decode an intra-only stream's frames
// before they are asked for.
#include "reader/AheadDecoder.h"

#include <algorithm>

namespace reader {

// Decodes packets on a pool of threads and hands the frames back by key. Start queues a job, a
// worker in Work marks it Running, decodes it without the lock and marks it Done, and Take waits
// for that state and moves the frame out. The job list, job states and pending count are guarded
// by one mutex, with one condition variable waking workers and another waking Take. Parameters and
// capacity are set before the first thread starts, and the parameters are freed only when no
// thread is left to read them.
AheadDecoder::AheadDecoder(const AVCodecParameters* params, AVRational timeBase, unsigned workers,
                           std::size_t frames) noexcept
    : timeBase_(timeBase) {
    if (!params || workers == 0 || frames == 0) return;
    params_ = avcodec_parameters_alloc();
    if (!params_ || avcodec_parameters_copy(params_, params) < 0) {
        avcodec_parameters_free(&params_);
        return;
    }
    capacity_ = frames;
    // A worker beyond the number of frames allowed would have nothing to do: 8 workers with 3
    // frames become 3.
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, frames));
    try {
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads than asked for still work; none: nothing is decoded ahead.
        if (workers_.empty()) {
            avcodec_parameters_free(&params_);
            capacity_ = 0;
        }
    }
}

AheadDecoder::~AheadDecoder() {
    {
        // Setting the flag under the lock means a worker about to wait cannot miss the wake-up
        // that follows.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    jobs_.clear();
    avcodec_parameters_free(&params_);
}

std::size_t AheadDecoder::Pending() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

bool AheadDecoder::Start(const AVBufferRef* key, const AVPacket* packet, std::int64_t pts,
                         int lowres, std::shared_ptr<const AheadFinish> finish) noexcept {
    if (!params_ || !key || !packet) return false;
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>();
    } catch (...) {
        return false;
    }
    job->packet.reset(av_packet_clone(packet));
    // Jobs are matched by the address of the key's data. Holding a reference keeps that buffer
    // allocated, so its address cannot be reused for another frame while the job exists.
    job->key = av_buffer_ref(key);
    if (!job->packet || !job->key) return false;
    job->pts = pts;
    job->lowres = lowres;
    job->finish = std::move(finish);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_ >= capacity_) return false;
        // Dropped jobs are passed over, so a frame can be asked for again while a worker is still
        // finishing its dropped job.
        for (const auto& j : jobs_)
            if (!j->dropped && j->key->data == key->data) return false;
        try {
            jobs_.push_back(job);
        } catch (...) {
            return false;
        }
        ++pending_;
    }
    wake_.notify_one();
    return true;
}

bool AheadDecoder::Has(const void* key) const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& j : jobs_)
        if (!j->dropped && j->key->data == key) return true;
    return false;
}

// The caller holds mutex_. The pending count falls at once, but a Running job stays linked until
// its worker removes it. Otherwise the iterator is invalid afterwards.
void AheadDecoder::DropLocked(std::list<std::shared_ptr<Job>>::iterator it) noexcept {
    Job& j = **it;
    if (!j.dropped) {
        j.dropped = true;
        --pending_;
    }
    if (j.state != State::Running) jobs_.erase(it);
}

int AheadDecoder::Take(const void* key, int lowres, AVFrame* out, AheadExtra* extra) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [key](const std::shared_ptr<Job>& j) {
        return !j->dropped && j->key->data == key;
    });
    if (it == jobs_.end()) return 0;
    if ((*it)->lowres != lowres) {
        DropLocked(it);
        return 0;
    }
    // This share keeps the job alive while the wait releases the lock and after the job is
    // unlinked.
    const std::shared_ptr<Job> job = *it;
    done_.wait(lock, [&job] { return job->state == State::Done; });
    int r = job->result;
    if (r >= 0) {
        // av_frame_move_ref overwrites its destination without freeing it, so whatever out held is
        // released first.
        av_frame_unref(out);
        av_frame_move_ref(out, job->frame.get());
        if (extra && job->finished) {
            extra->frame = std::move(job->finished);
            // A bare pointer: the job's share of the finish ends with the job, so a caller that
            // uses it needs its own.
            extra->by = job->finish.get();
        }
        // The decoder reports success as 0, which to Take's caller means no such job, so it
        // becomes 1.
        r = 1;
    }
    // The job is found again: a drop while waiting cannot happen (the caller is this thread).
    DropLocked(std::find(jobs_.begin(), jobs_.end(), job));
    return r;
}

void AheadDecoder::DropBefore(std::int64_t pts) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        // Taken first because DropLocked may erase the current element. With jobs at 10, 20 and
        // 30, a pts of 20 drops only the first.
        auto next = std::next(it);
        if (!(*it)->dropped && (*it)->pts < pts) DropLocked(it);
        it = next;
    }
}

void AheadDecoder::Clear() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        auto next = std::next(it);
        if (!(*it)->dropped) DropLocked(it);
        it = next;
    }
}

int AheadDecoder::Decode(const AVCodecParameters* params, AVRational timeBase, CodecPtr* codec,
                         Job* job) noexcept {
    if (!*codec || (*codec)->lowres != job->lowres) {
        codec->reset();
        // The workers are the threads: each decodes its frame on one.
        const int r = OpenDecoder(params, timeBase, 1, 0, job->lowres, codec);
        if (r < 0) return r;
    }
    job->frame.reset(av_frame_alloc());
    if (!job->frame) return AVERROR(ENOMEM);
    AVCodecContext* c = codec->get();
    int r = avcodec_send_packet(c, job->packet.get());
    if (r < 0) {
        avcodec_flush_buffers(c);
        return r;
    }
    r = avcodec_receive_frame(c, job->frame.get());
    if (r == AVERROR(EAGAIN)) {
        // A decoder that holds a frame back gives it out when drained.
        avcodec_send_packet(c, nullptr);
        r = avcodec_receive_frame(c, job->frame.get());
        avcodec_flush_buffers(c);
    }
    return r;
}

void AheadDecoder::Work() noexcept {
    CodecPtr codec;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        wake_.wait(lock, [this, &job] {
            if (stopping_) return true;
            for (const auto& j : jobs_)
                if (j->state == State::Queued && !j->dropped) {
                    job = j;
                    return true;
                }
            return false;
        });
        if (stopping_) return;
        // Marked before the lock is released, so no other worker picks the same job.
        job->state = State::Running;
        lock.unlock();
        const int r = Decode(params_, timeBase_, &codec, job.get());
        job->packet.reset();
        if (r >= 0 && job->finish) {
            job->finished.reset(av_frame_alloc());
            // A failed finish loses only the extra frame; the decoded one is still delivered.
            if (job->finished && job->finish->Finish(job->frame.get(), job->finished.get()) < 0)
                job->finished.reset();
        }
        lock.lock();
        job->result = r;
        job->state = State::Done;
        // DropLocked already lowered the pending count, so only the unlinking is left to do here.
        if (job->dropped) {
            jobs_.remove(job);
        }
        // Take's wait is for one particular job, so its condition is checked again after each
        // wake-up.
        done_.notify_all();
    }
}

}  // namespace reader
