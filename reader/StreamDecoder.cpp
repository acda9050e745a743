// Demuxing and decoding of one stream, bounded per call so that no file can hold a caller.
#include "reader/StreamDecoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace reader {

namespace {
// Packets one Next call may read (of any stream) before it hands control back.
constexpr int kPacketBudget = 4096;
// Consecutive demuxer errors after which the rest of the file is taken as unreadable.
constexpr int kMaxReadErrors = 64;
// Decoder threads: frame and slice threading on up to this many cores.
constexpr unsigned kMaxDecodeThreads = 8;
// Times a held packet is offered again before it is given up as undecodable.
constexpr int kMaxHeldTries = 16;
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

void StreamDecoder::DiscardOtherStreams() noexcept {
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
        demuxer_->streams[i]->discard =
            static_cast<int>(i) == index_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

int StreamDecoder::OpenCodec() noexcept {
    const AVStream* st = demuxer_->streams[index_];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return AVERROR_DECODER_NOT_FOUND;
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) return AVERROR(ENOMEM);
    int r = avcodec_parameters_to_context(codec.get(), st->codecpar);
    if (r < 0) return r;
    codec->pkt_timebase = st->time_base;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        codec->thread_count = static_cast<int>(std::min(cores, kMaxDecodeThreads));
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    r = avcodec_open2(codec.get(), decoder, nullptr);
    if (r < 0) return r;
    packet_.reset(av_packet_alloc());
    if (!packet_) return AVERROR(ENOMEM);
    codec_ = std::move(codec);
    draining_ = ended_ = false;
    return 0;
}

void StreamDecoder::ResetDecoder() noexcept {
    if (held_) av_packet_unref(packet_.get());
    held_ = false;
    avcodec_flush_buffers(codec_.get());
    draining_ = ended_ = false;
}

DecodeResult StreamDecoder::Next(AVFrame* frame) noexcept {
    if (ended_) return DecodeResult::Ended;
    int packets = 0;
    int readErrors = 0;
    int heldTries = 0;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame);
        if (got == 0) return DecodeResult::Frame;
        if (got == AVERROR_EOF) {
            ended_ = true;
            return DecodeResult::Ended;
        }
        if (got != AVERROR(EAGAIN)) {
            // A damaged frame: the decoder skips it and goes on with the next packet.
            if (draining_) {
                ended_ = true;
                return DecodeResult::Ended;
            }
        } else if (draining_) {
            ended_ = true;  // a drained decoder that wants input has nothing left
            return DecodeResult::Ended;
        }
        if (held_) {
            // A packet the decoder could not take while it still had a frame to give out.
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            if (sent == AVERROR(EAGAIN) && ++heldTries < kMaxHeldTries) continue;
            av_packet_unref(packet_.get());
            held_ = false;
            if (sent == AVERROR(ENOMEM)) return DecodeResult::Failed;
            continue;
        }
        if (packets >= kPacketBudget) return DecodeResult::Later;
        ++packets;
        const int r = av_read_frame(demuxer_.get(), packet_.get());
        if (r < 0) {
            const bool atEnd = r == AVERROR_EOF || (demuxer_->pb && avio_feof(demuxer_->pb));
            if (!atEnd && ++readErrors < kMaxReadErrors) continue;
            // End of the file, or a file that cannot be read further: give out what is left.
            avcodec_send_packet(codec_.get(), nullptr);
            draining_ = true;
            continue;
        }
        readErrors = 0;
        if (packet_->stream_index == index_) {
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            if (sent == AVERROR(EAGAIN)) {
                held_ = true;  // given again once the decoder's frame is out
                heldTries = 0;
                continue;
            }
            if (sent == AVERROR(ENOMEM)) {
                av_packet_unref(packet_.get());
                return DecodeResult::Failed;
            }
            // Any other refusal (damaged data) skips the packet.
        }
        av_packet_unref(packet_.get());
    }
}

bool StreamDecoder::Seek(std::int64_t ts) noexcept {
    ResetDecoder();
    return av_seek_frame(demuxer_.get(), index_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool StreamDecoder::Rewind() noexcept {
    ResetDecoder();
    // Opening the file again is the one way to the beginning that every demuxer takes exactly.
    FormatPtr fresh;
    if (OpenDemuxer(path_, &fresh) < 0 || static_cast<unsigned>(index_) >= fresh->nb_streams)
        return false;
    demuxer_ = std::move(fresh);
    DiscardOtherStreams();
    // A fresh decoder too: a flushed one keeps state of its own (an audio decoder's priming
    // and output configuration), so the file's first samples would not be the first decode's.
    return OpenCodec() == 0;
}

}  // namespace reader
