// The end of a file's streams from the time stamps of its last packets.
#include "reader/StreamEnd.h"

#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace reader {

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// Bytes read at the end of the file by the first try, and by the second when the first held
// no packet of the streams.
constexpr std::int64_t kTailBytes = std::int64_t(1) << 20;
constexpr std::int64_t kWideTailBytes = std::int64_t(16) << 20;
// Seconds before the header's end at which a file whose packets are timed only by the
// demuxer's count (MPEG audio) is entered.
constexpr double kTailSeconds = 8.0;
// A file counted from the start is counted this far at most; the rest is taken at the rate
// of what was counted.
constexpr std::int64_t kMaxCountedBytes = std::int64_t(256) << 20;
// Bytes of the skip-samples side data: samples dropped at the start, at the end (32 bits each).
constexpr std::size_t kSkipSideDataBytes = 8;

// The latest end among the packets of the two streams. Not every packet carries its
// presentation time (a program stream stamps only the first picture that starts in each of
// its packets), so a stream's end is counted on from the last packet that carries both its
// presentation and its decoding time: every packet decoded after it adds its duration, and
// where the stream is reordered (presentation after decoding), what that packet's own delay
// says of the pictures decoded after it but shown before it.
class EndTracker {
public:
    EndTracker(const AVFormatContext* f, int video, int audio) : f_(f), index_{video, audio} {}

    void Add(const AVPacket* p) noexcept {
        const int slot = p->stream_index == index_[0] ? 0 : p->stream_index == index_[1] ? 1 : -1;
        if (slot < 0) return;
        seen_ = true;
        Stream& s = streams_[slot];
        const std::int64_t duration = std::max<std::int64_t>(p->duration, 0);
        if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts >= p->dts) {
            s.anchored = true;
            s.pts = p->pts;
            s.delay = p->pts - p->dts;
            s.duration = duration;
            s.after = 0;
            s.maxDelay = std::max(s.maxDelay, s.delay);
        } else if (s.anchored) {
            s.after += duration;
        } else if (p->dts != AV_NOPTS_VALUE) {
            // A stream timed by decoding times alone (a raw elementary stream) counts on from
            // its first one, until a packet with both times comes.
            s.anchored = true;
            s.pts = p->dts;
            s.delay = 0;
            s.duration = duration;
            s.after = 0;
        }
        // Samples the decoder is told to drop at the end of the last packet (an encoder's
        // padding).
        std::size_t size = 0;
        const std::uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
        s.dropped = skip && size >= kSkipSideDataBytes ? AV_RL32(skip + 4) : 0;
    }

    bool Seen() const noexcept { return seen_; }

    double End() const noexcept {
        double latest = kNone;
        for (int slot = 0; slot < 2; ++slot) {
            const Stream& s = streams_[slot];
            if (!s.anchored) continue;
            const AVStream* st = f_->streams[index_[slot]];
            std::int64_t end = s.pts + s.after + s.duration;
            if (s.maxDelay > 0) end += s.duration - s.delay;
            double seconds = static_cast<double>(end) * av_q2d(st->time_base);
            if (st->codecpar->sample_rate > 0)
                seconds -= static_cast<double>(s.dropped) / st->codecpar->sample_rate;
            if (std::isfinite(seconds) && (!std::isfinite(latest) || seconds > latest))
                latest = seconds;
        }
        return latest;
    }

private:
    struct Stream {
        bool anchored = false;      // a packet with both times was seen
        std::int64_t pts = 0;       // that packet's presentation time,
        std::int64_t delay = 0;     // how long after its decoding time that is,
        std::int64_t duration = 0;  // and its duration
        std::int64_t after = 0;     // durations of the packets decoded after it
        std::int64_t maxDelay = 0;  // the longest delay seen: 0 when the stream is not reordered
        std::uint32_t dropped = 0;  // samples dropped at the end of the last packet
    };

    const AVFormatContext* f_;
    int index_[2];
    Stream streams_[2];
    bool seen_ = false;
};

// Reads packets until the end of the file, or until limit bytes were read from here.
// Returns whether the end of the file was reached.
bool ReadOn(AVFormatContext* f, EndTracker* tracker, std::int64_t limit) noexcept {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    const std::int64_t from = avio_tell(f->pb);
    for (;;) {
        const int r = av_read_frame(f, packet.get());
        if (r < 0) return true;  // the end, or a file that cannot be read further
        tracker->Add(packet.get());
        av_packet_unref(packet.get());
        if (avio_tell(f->pb) - from > limit) return false;
    }
}

// Packets from byte `tail` before the end of the file on.
double EndFromTail(AVFormatContext* f, int video, int audio, std::int64_t tail, bool* seen) {
    const std::int64_t size = avio_size(f->pb);
    if (size <= 0) return kNone;
    if (av_seek_frame(f, -1, std::max<std::int64_t>(0, size - tail), AVSEEK_FLAG_BYTE) < 0)
        return kNone;
    EndTracker tracker(f, video, audio);
    ReadOn(f, &tracker, std::numeric_limits<std::int64_t>::max());
    *seen = tracker.Seen();
    return tracker.End();
}

// Packets from a time before the header's end on, for demuxers that time packets only by
// counting (after a byte seek they carry no time at all).
double EndFromTime(AVFormatContext* f, const AVFormatContext* probe, int video, int audio) {
    if (probe->duration == AV_NOPTS_VALUE || probe->duration <= 0) return kNone;
    const std::int64_t start = probe->start_time != AV_NOPTS_VALUE ? probe->start_time : 0;
    const std::int64_t at =
        start +
        std::max<std::int64_t>(0, probe->duration - std::int64_t(kTailSeconds * AV_TIME_BASE));
    if (av_seek_frame(f, -1, at, AVSEEK_FLAG_BACKWARD) < 0) return kNone;
    EndTracker tracker(f, video, audio);
    ReadOn(f, &tracker, std::numeric_limits<std::int64_t>::max());
    return tracker.End();
}

// Every packet counted from the start, for a file whose packets are timed only by the count.
double EndFromStart(AVFormatContext* f, int video, int audio) {
    EndTracker tracker(f, video, audio);
    if (ReadOn(f, &tracker, kMaxCountedBytes)) return tracker.End();
    // A very long file: the rest is taken at the rate of the part counted.
    const double counted = static_cast<double>(avio_tell(f->pb));
    const double size = static_cast<double>(avio_size(f->pb));
    if (!(counted > 0.0) || !(size > counted)) return tracker.End();
    return tracker.End() * (size / counted);
}

}  // namespace

bool NeedsStreamEnd(const AVFormatContext* probe) noexcept {
    if (probe->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return true;
    // An MPEG audio file's frame count includes the encoder's delay and padding.
    return probe->iformat && std::strcmp(probe->iformat->name, "mp3") == 0;
}

double StreamEnd(const std::string& path, const AVFormatContext* probe, int video,
                 int audio) noexcept {
    FormatPtr f;
    if (OpenDemuxer(path, &f) < 0 || f->nb_streams != probe->nb_streams || !f->pb) return kNone;
    for (unsigned i = 0; i < f->nb_streams; ++i)
        f->streams[i]->discard = static_cast<int>(i) == video || static_cast<int>(i) == audio
                                     ? AVDISCARD_DEFAULT
                                     : AVDISCARD_ALL;
    if (probe->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return EndFromStart(f.get(), video, audio);
    bool seen = false;
    double end = EndFromTail(f.get(), video, audio, kTailBytes, &seen);
    if (!seen && !std::isfinite(end))
        end = EndFromTail(f.get(), video, audio, kWideTailBytes, &seen);
    if (std::isfinite(end)) return end;
    return EndFromTime(f.get(), probe, video, audio);
}

}  // namespace reader
