// Demuxing and decoding of one stream, bounded per call so that no file can hold a caller.
#include "reader/StreamDecoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "platform/io/Processors.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace reader {

namespace {
// Packets one Next call may read (of any stream) before it hands control back.
constexpr int kPacketBudget = 4096;
// Consecutive demuxer errors after which the rest of the file is taken as unreadable.
constexpr int kMaxReadErrors = 64;
// Decoder threads: frame threading on up to this many cores (each thread holds frames of its
// own, about 3 MB each at 1080p: 12 keep a 1080p H.264 render under 150 MB and decode a
// quarter faster than 8), slice threading on up to the
// larger number (slice threads share one frame; MPEG-2 decodes about 1.5 times as fast on 16
// as on 8 of them).
constexpr unsigned kMaxFrameThreads = 12;
constexpr unsigned kMaxSliceThreads = 16;
// Times a held packet is offered again before it is given up as undecodable.
constexpr int kMaxHeldTries = 16;
// Packets of an intra-only stream kept from its last key frame on, for the frames that are
// not key frames. A run longer than this keeps only its last packets; a frame whose key frame
// fell off is given up as undecodable.
constexpr std::size_t kMaxRun = 256;
// Packets read ahead of the decoder when passing frames over: enough to see the successor in
// display order of any frame a decoder reorders, and the presentation times kept of the
// packets sent.
constexpr std::size_t kLookahead = 16;
constexpr std::size_t kRecentPts = 32;
// Decoding ahead: threads at most, and stand-ins read ahead of the one given out at most (a
// render at a tenth of the frame rate with 8 workers looks about 50 frames ahead).
constexpr unsigned kMaxAheadWorkers = 8;
// The decoded frames decoding ahead holds at most, in bytes (at the reduction first asked for).
constexpr std::size_t kAheadBytes = std::size_t(96) << 20;
constexpr std::size_t kMaxReadAhead = 96;
// Frames passed over but not yet placed; past this, nothing more is passed over.
constexpr std::size_t kMaxSkipped = 64;
// Frames passed over whose places are kept for PassedOverAt; past this, nothing more is
// passed over until the caller's times move past them.
constexpr std::size_t kMaxPassedOver = 256;
// Of the margin, how far before a frame's start an expected time is still taken as on it: the
// caller's rule puts it there when the frame lasts four margins or more. (A frame passed over
// that is shown after all is found again by the caller.)
constexpr double kOnStartFraction = 0.25;
// Decoded frames whose times must be their packets' presentation times, one after another,
// before frames are passed over: a stand-in is given its packet's time, which is only right
// where the decoder stamps frames so.
constexpr int kTrustAfter = 32;

// What a stand-in frame carries: the packets its frame is decoded from (the key frame's
// first, its own last), and which run of the stream they belong to.
struct StandIn {
    std::uint64_t run = 0;
    int index = 0;  // the frame's place in its run
    std::vector<AVPacket*> packets;
    ~StandIn() {
        for (AVPacket* p : packets) av_packet_free(&p);
    }
};

void FreeStandIn(void*, std::uint8_t* data) { delete reinterpret_cast<StandIn*>(data); }

const StandIn* StandInOf(const AVFrame* frame) {
    if (!frame->opaque_ref || frame->format != AV_PIX_FMT_NONE ||
        frame->opaque_ref->size != sizeof(StandIn))
        return nullptr;
    return reinterpret_cast<const StandIn*>(frame->opaque_ref->data);
}

// A developed frame takes its stand-in's times, as the decoder would stamp them.
void StampAsItsStandIn(const AVFrame* standIn, AVFrame* out) {
    out->best_effort_timestamp = standIn->best_effort_timestamp;
    out->pts = standIn->pts;
    out->pkt_dts = standIn->pkt_dts;
    out->pkt_duration = standIn->pkt_duration;
}

// Codecs whose every frame is coded on its own, by their descriptor.
bool IntraOnly(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && d->type == AVMEDIA_TYPE_VIDEO && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}
}  // namespace

int OpenDemuxer(const std::string& path, FormatPtr* out) noexcept {
    out->reset();
    // Only a regular file is opened: the demuxer would wait for ever on a FIFO with no writer
    // and read a device without end.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AVERROR(EINVAL);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* f = nullptr;
    const std::string url = "file:" + path;
    int r = avformat_open_input(&f, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return r;
    FormatPtr owned(f);
    r = avformat_find_stream_info(f, nullptr);
    if (r < 0) return r;
    *out = std::move(owned);
    return 0;
}

int StreamDecoder::Adopt(const std::string& path, FormatPtr demuxer, int index) noexcept {
    if (!demuxer || index < 0 || static_cast<unsigned>(index) >= demuxer->nb_streams)
        return AVERROR(EINVAL);
    path_ = path;
    demuxer_ = std::move(demuxer);
    index_ = index;
    DiscardOtherStreams();
    deferred_ = IntraOnly(demuxer_->streams[index_]->codecpar->codec_id);
    return OpenCodec();
}

int StreamDecoder::Open(const std::string& path, const AVFormatContext* probe, int index) noexcept {
    FormatPtr demuxer;
    int r = OpenDemuxer(path, &demuxer);
    if (r < 0) return r;
    if (static_cast<unsigned>(index) >= demuxer->nb_streams) return AVERROR_INVALIDDATA;
    const AVCodecParameters* mine = demuxer->streams[index]->codecpar;
    const AVCodecParameters* theirs = probe->streams[index]->codecpar;
    if (mine->codec_type != theirs->codec_type || mine->codec_id != theirs->codec_id)
        return AVERROR_INVALIDDATA;
    return Adopt(path, std::move(demuxer), index);
}

int StreamDecoder::Share(const std::string& path, std::shared_ptr<PacketHub> hub,
                         int index) noexcept {
    if (!hub || !hub->Join(index)) return AVERROR(EINVAL);
    path_ = path;
    hub_ = std::move(hub);
    index_ = index;
    deferred_ = IntraOnly(hub_->Demuxer()->streams[index_]->codecpar->codec_id);
    return OpenCodec();
}

int StreamDecoder::ReadPacket(AVPacket* out) noexcept {
    if (hub_) {
        if (!hub_->Overflowed(index_)) {
            const int r = hub_->Read(index_, out);
            if (r == 0) {
                lastPos_ = out->pos;
                lastDts_ = out->dts != AV_NOPTS_VALUE ? out->dts : out->pts;
            }
            return r;
        }
        if (!GoOwn(true)) return AVERROR(EIO);
    }
    if (!carried_.empty()) {
        av_packet_move_ref(out, carried_.front().get());
        carried_.pop_front();
        return 0;
    }
    const int r = av_read_frame(demuxer_.get(), out);
    if (r < 0) return r;
    if (out->stream_index != index_) {
        av_packet_unref(out);
        return 1;
    }
    if (resync_) {
        // Packets up to the last one had from the hub are passed over.
        const std::int64_t t = out->dts != AV_NOPTS_VALUE ? out->dts : out->pts;
        bool had;
        if (resyncPos_ >= 0) {
            had = out->pos >= 0 && out->pos <= resyncPos_ &&
                  !(t != AV_NOPTS_VALUE && resyncDts_ != AV_NOPTS_VALUE && t > resyncDts_);
            if (out->pos == resyncPos_ || !had) resync_ = false;
        } else {
            had = t != AV_NOPTS_VALUE && resyncDts_ != AV_NOPTS_VALUE && t <= resyncDts_;
            if (!had) resync_ = false;
        }
        if (had) {
            av_packet_unref(out);
            return 1;
        }
    }
    return 0;
}

bool StreamDecoder::GoOwn(bool keepQueue) noexcept {
    FormatPtr own;
    if (OpenDemuxer(path_, &own) < 0 || static_cast<unsigned>(index_) >= own->nb_streams)
        return false;
    carried_.clear();
    if (keepQueue) carried_ = hub_->TakeQueue(index_);
    hub_->Leave(index_);
    hub_.reset();
    demuxer_ = std::move(own);
    DiscardOtherStreams();
    resync_ = false;
    if (!keepQueue) return true;
    // The own demuxer goes on after the last packet had: the last carried over, else the
    // last the hub gave.
    std::int64_t pos = lastPos_, dts = lastDts_;
    if (!carried_.empty()) {
        const AVPacket* last = carried_.back().get();
        pos = last->pos;
        dts = last->dts != AV_NOPTS_VALUE ? last->dts : last->pts;
    }
    if (pos < 0 && dts == AV_NOPTS_VALUE) return true;  // nothing had yet: from the start
    resync_ = true;
    resyncPos_ = pos;
    resyncDts_ = dts;
    if (dts != AV_NOPTS_VALUE) av_seek_frame(demuxer_.get(), index_, dts, AVSEEK_FLAG_BACKWARD);
    return true;
}

void StreamDecoder::DiscardOtherStreams() noexcept {
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
        demuxer_->streams[i]->discard =
            static_cast<int>(i) == index_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

int OpenDecoder(const AVCodecParameters* params, AVRational timeBase, int threads, int threadType,
                int lowres, CodecPtr* out) noexcept {
    const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
    if (!decoder) return AVERROR_DECODER_NOT_FOUND;
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) return AVERROR(ENOMEM);
    int r = avcodec_parameters_to_context(codec.get(), params);
    if (r < 0) return r;
    codec->pkt_timebase = timeBase;
    if (threads > 0) codec->thread_count = threads;
    if (threadType != 0) codec->thread_type = threadType;
    codec->lowres = std::clamp(lowres, 0, static_cast<int>(decoder->max_lowres));
    r = avcodec_open2(codec.get(), decoder, nullptr);
    if (r < 0) return r;
    *out = std::move(codec);
    return 0;
}

int StreamDecoder::OpenCodec(int lowres) noexcept {
    const AVStream* st = Fmt()->streams[index_];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return AVERROR_DECODER_NOT_FOUND;
    int threads = 0, threadType = 0;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        const unsigned cores = platform::UsableProcessors();
        // A deferred stream decodes one frame when asked for it: frame threads would hold it
        // back until as many more were given.
        const bool frames = !deferred_ && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS);
        // One frame thread more than processors: a frame waiting on the one before it leaves
        // its processor to the next.
        threads = static_cast<int>(frames ? std::min(cores + 1, kMaxFrameThreads)
                                          : std::min(cores, kMaxSliceThreads));
        threadType = deferred_ ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        lowres = 0;
    }
    CodecPtr codec;
    const int r = OpenDecoder(st->codecpar, st->time_base, threads, threadType, lowres, &codec);
    if (r < 0) return r;
    if (!packet_) packet_.reset(av_packet_alloc());
    if (!packet_) return AVERROR(ENOMEM);
    codec_ = std::move(codec);
    lowres_ = codec_->lowres;
    draining_ = ended_ = held_ = false;
    decodedIndex_ = -1;
    return 0;
}

int StreamDecoder::MaxLowres() const noexcept {
    return codec_ && codec_->codec ? codec_->codec->max_lowres : 0;
}

bool StreamDecoder::IsStandIn(const AVFrame* frame) noexcept { return StandInOf(frame) != nullptr; }

DecodeResult StreamDecoder::NextStandIn(AVFrame* frame) noexcept {
    int packets = 0;
    int readErrors = 0;
    for (;;) {
        if (packets >= kPacketBudget) return DecodeResult::Later;
        ++packets;
        const int r = ReadPacket(packet_.get());
        if (r == 1) continue;
        if (r < 0) {
            const bool atEnd = r == AVERROR_EOF || (Fmt() && Fmt()->pb && avio_feof(Fmt()->pb));
            if (!atEnd && ++readErrors < kMaxReadErrors) continue;
            ended_ = true;
            return DecodeResult::Ended;
        }
        readErrors = 0;
        if (packet_->stream_index != index_ || packet_->size <= 0) {
            av_packet_unref(packet_.get());
            continue;
        }
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (key) {
            run_.clear();
            runCut_ = false;
            ++runSerial_;
        }
        if (run_.size() >= kMaxRun) {
            run_.erase(run_.begin());
            runCut_ = true;
        }
        PacketPtr own(av_packet_alloc());
        if (!own) {
            av_packet_unref(packet_.get());
            return DecodeResult::Failed;
        }
        av_packet_move_ref(own.get(), packet_.get());
        try {
            run_.push_back(std::move(own));
        } catch (...) {
            return DecodeResult::Failed;
        }
        auto* standIn = new (std::nothrow) StandIn;
        if (!standIn) return DecodeResult::Failed;
        standIn->run = runSerial_;
        standIn->index = static_cast<int>(run_.size()) - 1;
        try {
            for (const PacketPtr& p : run_) {
                AVPacket* ref = av_packet_clone(p.get());
                if (!ref) throw std::bad_alloc();
                standIn->packets.push_back(ref);
            }
        } catch (...) {
            delete standIn;
            return DecodeResult::Failed;
        }
        if (runCut_) standIn->packets.clear();  // its key frame is gone: undecodable
        const AVPacket* p = run_.back().get();
        av_frame_unref(frame);
        frame->opaque_ref = av_buffer_create(reinterpret_cast<std::uint8_t*>(standIn),
                                             sizeof(StandIn), &FreeStandIn, nullptr, 0);
        if (!frame->opaque_ref) {
            delete standIn;
            return DecodeResult::Failed;
        }
        frame->format = AV_PIX_FMT_NONE;
        frame->width = Fmt()->streams[index_]->codecpar->width;
        frame->height = Fmt()->streams[index_]->codecpar->height;
        frame->pts = p->pts;
        frame->pkt_dts = p->dts;
        frame->best_effort_timestamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        frame->pkt_duration = p->duration;
        frame->key_frame = key ? 1 : 0;
        return DecodeResult::Frame;
    }
}

DecodeResult StreamDecoder::NextDeferred(AVFrame* frame) noexcept {
    DecodeResult r;
    if (!readAhead_.empty()) {
        av_frame_unref(frame);
        av_frame_move_ref(frame, readAhead_.front().get());
        readAhead_.pop_front();
        r = DecodeResult::Frame;
    } else if (ended_) {
        return DecodeResult::Ended;
    } else {
        r = NextStandIn(frame);
    }
    if (r == DecodeResult::Frame && foresight_.on) DevelopAhead();
    return r;
}

void StreamDecoder::ForeseeShown(bool on, double from, double step, double margin, int lowres,
                                 std::shared_ptr<const AheadFinish> finish) noexcept {
    foresight_.on =
        on && deferred_ && !noWorkers_ && step > 0.0 && std::isfinite(from) && std::isfinite(step);
    if (!foresight_.on) return;
    foresight_.from = from;
    foresight_.step = step;
    foresight_.margin = std::max(0.0, margin);
    foresight_.lowres = std::clamp(lowres, 0, MaxLowres());
    foresight_.finish = std::move(finish);
    if (!ahead_) {
        // A worker on each processor: the thread that asks mostly waits for them (converting
        // a frame takes a small part of decoding one). On one processor nothing is gained.
        const unsigned cores = platform::UsableProcessors();
        const unsigned spare = cores > 1 ? std::min(cores, kMaxAheadWorkers) : 0;
        if (spare > 0) {
            const AVStream* st = Fmt()->streams[index_];
            // One frame waiting to be taken for each worker decoding the next, as far as the
            // frames' memory allows (a 1080p 10-bit 4:2:2 frame is 8 MB, a 4K one 33 MB).
            const AVCodecParameters* p = st->codecpar;
            long long bytes = p->format >= 0 ? av_image_get_buffer_size(
                                                   static_cast<AVPixelFormat>(p->format),
                                                   p->width >> lowres, p->height >> lowres, 1)
                                             : -1;
            if (bytes <= 0)  // a format it cannot size: 4 bytes a pixel
                bytes = std::max(1LL, static_cast<long long>(std::max(0, p->width >> lowres)) *
                                          std::max(0, p->height >> lowres) * 4);
            const std::size_t frames = std::clamp<std::size_t>(
                kAheadBytes / static_cast<std::size_t>(bytes), 1, 2 * std::size_t(spare));
            ahead_ = std::unique_ptr<AheadDecoder>(
                new (std::nothrow) AheadDecoder(p, st->time_base, spare, frames));
        }
        if (!ahead_ || !ahead_->Ready()) {
            ahead_.reset();
            noWorkers_ = true;
            foresight_.on = false;
            return;
        }
    }
    DevelopAhead();
}

void StreamDecoder::DevelopAhead() noexcept {
    if (!ahead_) return;
    const std::size_t capacity = ahead_->Capacity();
    for (std::size_t k = 0; k < 2 * capacity && ahead_->Pending() < capacity; ++k) {
        const double t = foresight_.from + static_cast<double>(k) * foresight_.step;
        // The frame shown at t: the last read ahead that starts by then, once one that starts
        // later has been read.
        const AVFrame* shown = nullptr;
        bool known = false;
        for (std::size_t i = 0;; ++i) {
            if (i == readAhead_.size()) {
                if (ended_) {
                    known = true;  // the last frame of the stream goes on being shown
                    break;
                }
                if (readAhead_.size() >= kMaxReadAhead) break;
                FramePtr next(av_frame_alloc());
                if (!next || NextStandIn(next.get()) != DecodeResult::Frame) {
                    known = ended_;
                    break;
                }
                try {
                    readAhead_.push_back(std::move(next));
                } catch (...) {
                    return;
                }
            }
            const AVFrame* f = readAhead_[i].get();
            if (f->pts == AV_NOPTS_VALUE) return;  // no times to foresee by
            if (static_cast<double>(f->pts) - foresight_.margin > t) {
                known = true;
                break;
            }
            shown = f;
        }
        if (!known) return;    // too far ahead to tell yet
        if (!shown) continue;  // before every frame read ahead: given out already
        const StandIn* standIn = StandInOf(shown);
        // Only a frame that is decoded from its own packet alone is decoded ahead.
        if (!standIn || standIn->index != 0 || standIn->packets.size() != 1 || ahead_->Has(standIn))
            continue;
        if (!ahead_->Start(shown->opaque_ref, standIn->packets[0], shown->pts, foresight_.lowres,
                           foresight_.finish))
            return;
    }
}

int StreamDecoder::Develop(const AVFrame* frame, AVFrame* out, int lowres,
                           AheadExtra* extra) noexcept {
    const StandIn* standIn = StandInOf(frame);
    if (!standIn || standIn->packets.empty()) return AVERROR_INVALIDDATA;
    lowres = std::clamp(lowres, 0, MaxLowres());
    if (ahead_) {
        // Frames placed before this one are not asked for any more.
        if (frame->pts != AV_NOPTS_VALUE) ahead_->DropBefore(frame->pts);
        const int taken = ahead_->Take(standIn, lowres, out, extra);
        if (taken < 0) return taken;
        if (taken > 0) {
            decodedIndex_ = -1;  // the reader's own decoder did not take this frame
            StampAsItsStandIn(frame, out);
            return 0;
        }
    }
    if (lowres != lowres_) {
        const int r = OpenCodec(lowres);
        if (r < 0) return r;
    }
    // The decoder goes on from the packet before this one when it took that one last; else it
    // starts again at the run's key frame.
    std::size_t first = 0;
    if (decodedRun_ == standIn->run && decodedIndex_ >= 0 && decodedIndex_ + 1 == standIn->index &&
        standIn->packets.size() == static_cast<std::size_t>(standIn->index) + 1) {
        first = standIn->packets.size() - 1;
    } else {
        avcodec_flush_buffers(codec_.get());
    }
    decodedIndex_ = -1;
    int got = AVERROR(EAGAIN);
    for (std::size_t i = first; i < standIn->packets.size(); ++i) {
        const bool last = i + 1 == standIn->packets.size();
        av_frame_unref(out);
        int r = avcodec_send_packet(codec_.get(), standIn->packets[i]);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            if (last) return r;
            continue;
        }
        got = avcodec_receive_frame(codec_.get(), out);
        if (got == AVERROR(EAGAIN) && last) {
            // A decoder that holds a frame back gives it out when drained; it is then started
            // again for the next frame.
            avcodec_send_packet(codec_.get(), nullptr);
            got = avcodec_receive_frame(codec_.get(), out);
            avcodec_flush_buffers(codec_.get());
            return got;
        }
    }
    if (got < 0) return got;
    decodedRun_ = standIn->run;
    decodedIndex_ = standIn->index;
    StampAsItsStandIn(frame, out);
    return 0;
}

void StreamDecoder::ResetDecoder() noexcept {
    if (held_) av_packet_unref(packet_.get());
    held_ = false;
    run_.clear();
    runCut_ = false;
    ++runSerial_;
    for (PacketPtr& p : lookahead_) av_packet_unref(p.get());
    lookahead_.clear();
    demuxEnded_ = false;
    recentPts_.Clear();
    recentLate_.Clear();
    skipped_.clear();
    passedOver_.clear();
    if (heldOut_) av_frame_unref(heldOut_.get());
    haveHeldOut_ = false;
    codec_->skip_frame = AVDISCARD_DEFAULT;
    avcodec_flush_buffers(codec_.get());
    draining_ = ended_ = false;
    readAhead_.clear();
    if (ahead_) ahead_->Clear();
    foresight_.on = false;
    foresight_.finish.reset();
}

DecodeResult StreamDecoder::Next(AVFrame* frame) noexcept {
    if (deferred_) return NextDeferred(frame);
    if (haveHeldOut_) {
        if (!skipped_.empty() && skipped_.front().pts < heldPlace_) return GiveSkipped(frame);
        av_frame_unref(frame);
        av_frame_move_ref(frame, heldOut_.get());
        haveHeldOut_ = false;
        return DecodeResult::Frame;
    }
    if (ended_) return skipped_.empty() ? DecodeResult::Ended : GiveSkipped(frame);
    int packets = 0;
    int readErrors = 0;
    int heldTries = 0;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame);
        if (got == 0) return InOrder(frame);
        if (got == AVERROR_EOF) {
            ended_ = true;
            return skipped_.empty() ? DecodeResult::Ended : GiveSkipped(frame);
        }
        if (got != AVERROR(EAGAIN)) {
            // A damaged frame: the decoder skips it and goes on with the next packet.
            if (draining_) {
                ended_ = true;
                return skipped_.empty() ? DecodeResult::Ended : GiveSkipped(frame);
            }
        } else if (draining_) {
            ended_ = true;  // a drained decoder that wants input has nothing left
            return skipped_.empty() ? DecodeResult::Ended : GiveSkipped(frame);
        }
        if (held_) {
            // A packet the decoder could not take while it still had a frame to give out.
            codec_->skip_frame = heldDiscard_;
            codec_->reordered_opaque = heldTag_;
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            if (sent == AVERROR(EAGAIN) && ++heldTries < kMaxHeldTries) continue;
            av_packet_unref(packet_.get());
            held_ = false;
            if (sent == AVERROR(ENOMEM)) return DecodeResult::Failed;
            continue;
        }
        const int r = ReadOwn(packet_.get(), &packets, &readErrors);
        if (r == 1) return DecodeResult::Later;
        if (r < 0) {
            // End of the file, or a file that cannot be read further: give out what is left.
            avcodec_send_packet(codec_.get(), nullptr);
            draining_ = true;
            continue;
        }
        DecideSkip(packet_.get());
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent == AVERROR(EAGAIN)) {
            held_ = true;  // given again once the decoder's frame is out
            heldDiscard_ = codec_->skip_frame;
            heldTag_ = codec_->reordered_opaque;
            heldTries = 0;
            continue;
        }
        av_packet_unref(packet_.get());
        if (sent == AVERROR(ENOMEM)) return DecodeResult::Failed;
        // Any other refusal (damaged data) skips the packet.
    }
}

int StreamDecoder::ReadOwn(AVPacket* out, int* packets, int* readErrors) noexcept {
    const std::size_t depth = skip_.on ? kLookahead : 0;
    while (!demuxEnded_ && lookahead_.size() <= depth) {
        if (*packets >= kPacketBudget) {
            if (lookahead_.empty()) return 1;
            break;
        }
        ++*packets;
        PacketPtr p;
        if (!sparePackets_.empty()) {
            p = std::move(sparePackets_.back());
            sparePackets_.pop_back();
        } else {
            p.reset(av_packet_alloc());
            if (!p) return AVERROR(ENOMEM);
        }
        const int r = ReadPacket(p.get());
        if (r == 1) {
            sparePackets_.push_back(std::move(p));
            continue;
        }
        if (r < 0) {
            sparePackets_.push_back(std::move(p));
            const bool atEnd = r == AVERROR_EOF || (Fmt() && Fmt()->pb && avio_feof(Fmt()->pb));
            if (!atEnd && ++*readErrors < kMaxReadErrors) continue;
            demuxEnded_ = true;
            break;
        }
        *readErrors = 0;
        try {
            lookahead_.push_back(std::move(p));
        } catch (...) {
            return AVERROR(ENOMEM);
        }
    }
    if (lookahead_.empty()) return AVERROR_EOF;
    av_packet_move_ref(out, lookahead_.front().get());
    try {
        sparePackets_.push_back(std::move(lookahead_.front()));
    } catch (...) {
    }
    lookahead_.pop_front();
    return 0;
}

void StreamDecoder::SetLateReferences(bool on) noexcept { lateReferences_ = on; }

void StreamDecoder::SetSkipping(bool on, double now, double until, double margin,
                                double step) noexcept {
    skip_ = Skipping{on, now, until, margin, step > 0.0 ? step : 0.0};
    // Times asked go forward: frames that end before this one are shown no more.
    if (on)
        while (!passedOver_.empty() && passedOver_.front().to <= now) passedOver_.pop_front();
}

bool StreamDecoder::PassedOverAt(double ticks) const noexcept {
    for (const Span& s : passedOver_)
        if (ticks >= s.from && ticks < s.to) return true;
    return false;
}

void StreamDecoder::DecideSkip(const AVPacket* packet) noexcept {
    codec_->skip_frame = AVDISCARD_DEFAULT;
    // Each packet is tagged, so that the frame it brings out tells its packet's time.
    const std::int64_t p = packet->pts;
    ++tagCount_;
    codec_->reordered_opaque = static_cast<std::int64_t>(tagCount_);
    sentTimes_[tagCount_ % kSentTimes] = {tagCount_, p, packet->dts};
    if (p == AV_NOPTS_VALUE) {
        if (lateReferences_ && packet->dts != AV_NOPTS_VALUE) Remember(&recentLate_, packet->dts);
        return;
    }
    bool pass = false;
    Span place;
    if (skip_.on && trusted_ >= kTrustAfter && !(packet->flags & AV_PKT_FLAG_KEY) &&
        skipped_.size() < kMaxSkipped && passedOver_.size() < kMaxPassedOver) {
        // The frame's successor in display order: the earliest later presentation time among
        // the packets around it (a reordering decoder takes them within a few packets).
        std::int64_t next = AV_NOPTS_VALUE;
        auto consider = [&](std::int64_t q) {
            if (q != AV_NOPTS_VALUE && q > p && (next == AV_NOPTS_VALUE || q < next)) next = q;
        };
        for (std::int64_t q : recentPts_.times) consider(q);
        for (const PacketPtr& q : lookahead_) consider(q->pts);
        if (lateReferences_ && lateTrusted_ >= kTrustAfter) {
            // Frames without a presentation time: each is stamped with the decoding time of
            // the next packet without one, so each such packet's decoding time starts a frame.
            for (std::int64_t q : recentLate_.times) consider(q);
            for (const PacketPtr& q : lookahead_)
                if (q->pts == AV_NOPTS_VALUE) consider(q->dts);
        }
        if (next != AV_NOPTS_VALUE) {
            // Shown from a margin before its start until its successor starts: passed over
            // when no time asked lies there, neither `now` nor, from `until` on, any time (or,
            // with a step, any of the times expected).
            place = Span{static_cast<double>(p) - skip_.margin, static_cast<double>(next)};
            bool asked;
            if (skip_.step > 0.0) {
                // An expected time may come a margin early: the first one that could reach the
                // frame, and whether it does. One that comes on its successor's start (where
                // spans fall on frame boundaries), or a little either side of it, shows the
                // successor: the frame's place ends that little before the start.
                const double slack = skip_.margin * kOnStartFraction;
                place.to -= slack;
                const double from = place.from - skip_.margin;
                double ask = skip_.until;
                if (ask < from) ask += std::ceil((from - ask) / skip_.step) * skip_.step;
                asked = ask < from || ask < place.to - slack;
            } else {
                asked = skip_.until < place.to;
            }
            pass = !asked && !(skip_.now >= place.from && skip_.now < place.to);
        }
    }
    if (pass) {
        try {
            const Skipped entry{p, packet->dts, packet->duration};
            auto at = std::upper_bound(skipped_.begin(), skipped_.end(), p,
                                       [](std::int64_t v, const Skipped& e) { return v < e.pts; });
            passedOver_.push_back(place);
            skipped_.insert(at, entry);
            codec_->skip_frame = AVDISCARD_NONREF;
        } catch (...) {
        }
    }
    Remember(&recentPts_, p);
}

void StreamDecoder::Remember(Recent* recent, std::int64_t t) noexcept {
    try {
        if (recent->times.size() < kRecentPts) {
            recent->times.push_back(t);
        } else {
            recent->times[recent->next] = t;
            recent->next = (recent->next + 1) % kRecentPts;
        }
    } catch (...) {
    }
}

void StreamDecoder::CheckLateStamp(std::uint64_t tag, std::int64_t stamp) noexcept {
    // The next packet sent without a presentation time tells the stamp; a packet not known any
    // more, or none sent yet, tells nothing.
    if (sentTimes_[tag % kSentTimes].tag != tag) return;
    for (std::uint64_t u = tag + 1; u <= tagCount_ && u < tag + kSentTimes; ++u) {
        const SentTime& e = sentTimes_[u % kSentTimes];
        if (e.tag != u) return;
        if (e.pts != AV_NOPTS_VALUE) continue;
        if (stamp != AV_NOPTS_VALUE && e.dts == stamp) {
            if (lateTrusted_ < kTrustAfter) ++lateTrusted_;
        } else {
            lateTrusted_ = std::numeric_limits<int>::min();  // never again for this stream
        }
        return;
    }
}

DecodeResult StreamDecoder::InOrder(AVFrame* frame) noexcept {
    // The presentation time of the packet the frame came from: its place in display order.
    std::int64_t place = AV_NOPTS_VALUE;
    const std::uint64_t tag = static_cast<std::uint64_t>(frame->reordered_opaque);
    if (tag > 0 && sentTimes_[tag % kSentTimes].tag == tag)
        place = sentTimes_[tag % kSentTimes].pts;
    if (place == AV_NOPTS_VALUE) {
        // A packet without a time (never passed over): the decoder's guess places its frame.
        place = frame->best_effort_timestamp;
        if (lateReferences_ && tag > 0) CheckLateStamp(tag, place);
    } else if (frame->best_effort_timestamp == place) {
        if (trusted_ < kTrustAfter) ++trusted_;
    } else {
        trusted_ = std::numeric_limits<int>::min();  // never again for this stream
    }
    if (skipped_.empty() || place == AV_NOPTS_VALUE) return DecodeResult::Frame;
    // A frame asked to be passed over that the decoder decoded after all (it is a reference
    // for others) is given out as it is.
    skipped_.erase(std::remove_if(skipped_.begin(), skipped_.end(),
                                  [&](const Skipped& e) { return e.pts == place; }),
                   skipped_.end());
    if (skipped_.empty() || !(skipped_.front().pts < place)) return DecodeResult::Frame;
    if (!heldOut_) heldOut_.reset(av_frame_alloc());
    if (!heldOut_) return DecodeResult::Failed;
    av_frame_unref(heldOut_.get());
    av_frame_move_ref(heldOut_.get(), frame);
    haveHeldOut_ = true;
    heldPlace_ = place;
    return GiveSkipped(frame);
}

DecodeResult StreamDecoder::GiveSkipped(AVFrame* frame) noexcept {
    const Skipped e = skipped_.front();
    skipped_.erase(skipped_.begin());
    auto* standIn = new (std::nothrow) StandIn;  // with no packets: it cannot be developed
    if (!standIn) return DecodeResult::Failed;
    av_frame_unref(frame);
    frame->opaque_ref = av_buffer_create(reinterpret_cast<std::uint8_t*>(standIn), sizeof(StandIn),
                                         &FreeStandIn, nullptr, 0);
    if (!frame->opaque_ref) {
        delete standIn;
        return DecodeResult::Failed;
    }
    frame->format = AV_PIX_FMT_NONE;
    frame->width = Fmt()->streams[index_]->codecpar->width;
    frame->height = Fmt()->streams[index_]->codecpar->height;
    frame->pts = e.pts;
    frame->pkt_dts = e.dts;
    frame->best_effort_timestamp = e.pts;
    frame->pkt_duration = e.duration;
    frame->key_frame = 0;
    return DecodeResult::Frame;
}

bool StreamDecoder::Seek(std::int64_t ts) noexcept {
    ResetDecoder();
    carried_.clear();
    resync_ = false;
    if (hub_) {
        // Alone on the hub it seeks the hub's demuxer; else it leaves the other stream where
        // it is and seeks a demuxer of its own.
        if (hub_->Readers() == 1) {
            hub_->TakeQueue(index_);
            return av_seek_frame(hub_->Demuxer(), index_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
        }
        if (!GoOwn(false)) return false;
    }
    return av_seek_frame(demuxer_.get(), index_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool StreamDecoder::Rewind() noexcept {
    ResetDecoder();
    carried_.clear();
    resync_ = false;
    if (hub_) {
        hub_->Leave(index_);
        hub_.reset();
    }
    // Opening the file again is the one way to the beginning that every demuxer takes exactly.
    FormatPtr fresh;
    if (OpenDemuxer(path_, &fresh) < 0 || static_cast<unsigned>(index_) >= fresh->nb_streams)
        return false;
    demuxer_ = std::move(fresh);
    DiscardOtherStreams();
    // A fresh decoder too: a flushed one keeps state of its own (an audio decoder's priming
    // and output configuration), so the file's first samples would not be the first decode's.
    return OpenCodec(lowres_) == 0;
}

}  // namespace reader
