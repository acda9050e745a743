// Reading MP4 files packet by packet and joining them through libavformat, without decoding.
#include "platform/writers/MovieJoin.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/video/FFmpeg.h"

namespace platform {

namespace {

// The library writes a generic text into the buffer even for a code it has no description of, so
// the result can be used without checking the call.
std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Packet times beyond this many ticks are damage (2^52: over 11,000 years at 12,800 ticks a
// second).
constexpr std::int64_t kMaxTime = std::int64_t(1) << 52;

// The name as a file, never as a URL: "http:x.mp4" or "concat:a|b" is a file of that name.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// What the demuxer and muxer find wrong comes back as codes, which the callers put into one
// line of their own; the library's log would add lines of its own to that.
void QuietLibraryLog() {
    // The level belongs to the whole process and is not put back afterwards. It is only ever
    // lowered here, so a program that has already made the library quieter keeps its own setting.
    if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
}

// Returns the opened file, or null with *error set; error must not be null. The streams are
// described by what the file's header declares, since no packets are read ahead to probe them.
FormatPtr OpenMp4(const std::string& path, std::string* error) {
    QuietLibraryLog();
    AVDictionary* options = nullptr;
    // Only the file itself: no other protocol, whatever the file refers to.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Must start null: avformat_open_input then allocates the context itself, and on failure frees
    // it again, so the error path below has nothing to close.
    AVFormatContext* ic = nullptr;
    const int rc =
        avformat_open_input(&ic, FileUrl(path).c_str(), av_find_input_format("mp4"), &options);
    // The library hands back a dictionary of the options it did not use, so this is freed whether
    // or not the open succeeded.
    av_dict_free(&options);
    if (rc < 0) {
        if (rc == AVERROR(ENOENT))
            *error = path + ": no such file";
        else if (rc == AVERROR_INVALIDDATA)
            *error = path + ": not a complete MP4 file (it is cut short, damaged or of another " +
                     "kind: no index of its packets can be read)";
        else
            *error = path + ": cannot be opened: " + AvError(rc);
        return nullptr;
    }
    return FormatPtr(ic);
}

int FirstStream(const AVFormatContext* ic, AVMediaType type) {
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == type) return int(i);
    return -1;
}

// Fills in what the container declares and nothing that needs packets: encoder, packets,
// startsWithKeyFrame and seconds keep their defaults until ReadMovieFacts sets them. The values
// are copies, so they outlive the file they came from.
MovieStreamFacts CodingOf(const AVStream* st) {
    MovieStreamFacts f;
    const AVCodecParameters* p = st->codecpar;
    f.present = true;
    f.codec = avcodec_get_name(p->codec_id);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        f.width = p->width;
        f.height = p->height;
        // A format the header does not give has no name and comes back null. Two such streams both
        // read "unknown" and so compare as equal in CodingDifference.
        const char* pix = av_get_pix_fmt_name(AVPixelFormat(p->format));
        f.pixelFormat = pix ? pix : "unknown";
        f.delay = p->video_delay;
    } else {
        f.sampleRate = p->sample_rate;
        f.channels = p->ch_layout.nb_channels;
    }
    if (p->extradata && p->extradata_size > 0)
        f.extradata.assign(p->extradata, p->extradata + p->extradata_size);
    return f;
}

// The text an x264 stream's first picture carries about the encoder, up to its terminating
// zero; "" when there is none.
std::string EncoderText(const std::uint8_t* data, int size) {
    static const std::string kMark = "x264 - core ";
    constexpr std::size_t kMaxText = 4096;
    // A view, so the packet is searched without being copied; a negative size counts as empty.
    const std::string_view bytes(reinterpret_cast<const char*>(data),
                                 std::size_t(std::max(size, 0)));
    const std::size_t at = bytes.find(kMark);
    if (at == std::string_view::npos) return "";
    // The search for the zero starts at the mark, because the picture data before it may well hold
    // zeros. With a zero 700 bytes after the mark the text is 700 characters; with none in a large
    // packet it is cut at kMaxText.
    const std::size_t end = bytes.find('\0', at);
    return std::string(bytes.substr(
        at, std::min(end == std::string_view::npos ? bytes.size() - at : end - at, kMaxText)));
}

// "x264 - core 164 r3095 baee400" of the encoder text, and the settings after it.
std::string EncoderBuild(const std::string& text) { return text.substr(0, text.find(" - H.264")); }

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// *facts is cleared first and filled while reading, so after a false return it may hold partial
// counts. The durations are worked out last, once each packet has been read.
bool ReadMovieFacts(const std::string& path, MovieFacts* facts, std::string* error) {
    *facts = MovieFacts();
    FormatPtr ic = OpenMp4(path, error);
    if (!ic) return false;
    if (const AVDictionaryEntry* e = av_dict_get(ic->metadata, "comment", nullptr, 0))
        facts->comment = e->value;
    // Index 0 is video and 1 is audio in streams, into, first and end alike. A missing stream has
    // index -1, which no packet's stream_index matches.
    const int streams[2] = {FirstStream(ic.get(), AVMEDIA_TYPE_VIDEO),
                            FirstStream(ic.get(), AVMEDIA_TYPE_AUDIO)};
    MovieStreamFacts* into[2] = {&facts->video, &facts->audio};
    for (int i = 0; i < 2; ++i)
        if (streams[i] >= 0) *into[i] = CodingOf(ic->streams[streams[i]]);
    // Each comparison counts as 1 when the stream was found: a file of three streams with both
    // video and audio gives 3 - 1 - 1 = 1.
    facts->otherStreams = int(ic->nb_streams) - (streams[0] >= 0) - (streams[1] >= 0);
    std::int64_t first[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE}, end[2] = {0, 0};
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        *error = "out of memory";
        return false;
    }
    // n runs over the packets of the whole file, not of one stream, and the messages number them
    // from 1.
    for (std::int64_t n = 0;; ++n) {
        const int rc = av_read_frame(ic.get(), pkt.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            *error = path + ": damaged: packet " + std::to_string(n + 1) +
                     " cannot be read: " + AvError(rc);
            return false;
        }
        const int which = pkt->stream_index == streams[0]   ? 0
                          : pkt->stream_index == streams[1] ? 1
                                                            : -1;
        // This check and the next come before packets are sorted by stream, so damage in a stream
        // that is otherwise ignored still fails the file.
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
            *error = path + ": damaged: packet " + std::to_string(n + 1) + " is marked corrupt";
            return false;
        }
        // Times far beyond any movie's length would overflow when a join shifts them.
        auto wild = [](std::int64_t t) {
            // AV_NOPTS_VALUE is the lowest 64-bit value and would fail the range test, so a packet
            // without a time is let through first.
            return t != AV_NOPTS_VALUE && (t > kMaxTime || t < -kMaxTime);
        };
        // With time and duration each held to kMaxTime, their sum below stays within 2^53 and
        // cannot overflow.
        if (wild(pkt->pts) || wild(pkt->dts) || pkt->duration < 0 || pkt->duration > kMaxTime) {
            *error =
                path + ": damaged: packet " + std::to_string(n + 1) + " has a time out of range";
            return false;
        }
        if (which >= 0) {
            MovieStreamFacts& f = *into[which];
            if (f.packets++ == 0) {
                f.startsWithKeyFrame = pkt->flags & AV_PKT_FLAG_KEY;
                if (which == 0) f.encoder = EncoderText(pkt->data, pkt->size);
            }
            // Packets come in decoding order, so with B-frames the times jump about, and the least
            // start and greatest end are kept instead of the first and last. Times 0, 3, 1, 2 of
            // duration 1 give 0 and 4, which is 0.16 seconds in a time base of 1/25.
            if (pkt->pts != AV_NOPTS_VALUE) {
                if (first[which] == AV_NOPTS_VALUE || pkt->pts < first[which])
                    first[which] = pkt->pts;
                end[which] = std::max(end[which], pkt->pts + pkt->duration);
            }
        }
        // The packet is reused, so its data has to be released before the next read fills it.
        av_packet_unref(pkt.get());
    }
    // A stream whose packets carry no presentation time keeps a length of 0.
    for (int i = 0; i < 2; ++i)
        if (streams[i] >= 0 && first[i] != AV_NOPTS_VALUE)
            into[i]->seconds =
                double(end[i] - first[i]) * av_q2d(ic->streams[streams[i]]->time_base);
    return true;
}

// Reports the first difference found. Properties that can be quoted come before the raw
// configuration bytes, so the message is as telling as it can be. "here" stands for a and "there"
// for b, while "it" is b.
std::string CodingDifference(const MovieStreamFacts& a, const MovieStreamFacts& b) {
    auto differs = [](const std::string& what, const std::string& here, const std::string& there) {
        return "its " + what + ": " + here + " here, " + there + " there";
    };
    if (a.present != b.present)
        return a.present ? "it has no such stream" : "it has one more stream";
    if (a.codec != b.codec) return differs("codec", a.codec, b.codec);
    if (a.width != b.width || a.height != b.height)
        return differs("frame size", Size(a.width, a.height), Size(b.width, b.height));
    if (a.pixelFormat != b.pixelFormat)
        return differs("pixel format", a.pixelFormat, b.pixelFormat);
    // The build is compared before the full text, so two encoder versions are both named; the same
    // build with other settings gets the shorter phrase below. From CodingOf alone both texts are
    // empty and these two tests pass.
    if (EncoderBuild(a.encoder) != EncoderBuild(b.encoder))
        return differs("encoder",
                       EncoderBuild(a.encoder).empty() ? "none named" : EncoderBuild(a.encoder),
                       EncoderBuild(b.encoder).empty() ? "none named" : EncoderBuild(b.encoder));
    if (a.encoder != b.encoder) return "its encoder's settings";
    if (a.sampleRate != b.sampleRate)
        return differs("sample rate", std::to_string(a.sampleRate), std::to_string(b.sampleRate));
    if (a.channels != b.channels)
        return differs("channel count", std::to_string(a.channels), std::to_string(b.channels));
    if (a.delay != b.delay)
        return differs("reordering depth", std::to_string(a.delay), std::to_string(b.delay));
    // A joined stream carries one decoder configuration, the first part's, so a part coded against
    // another one could not be decoded with it.
    if (a.extradata != b.extradata) return "its decoder configuration (the encoder's settings)";
    return "";
}

namespace {

// The packets of one stream of one file, read in order.
class StreamReader {
public:
    // May be called again for another file, which replaces the one before. After a false return
    // Stream and Next must not be used.
    bool Open(const std::string& path, AVMediaType type, std::string* error) {
        path_ = path;
        ic_ = OpenMp4(path, error);
        if (!ic_) return false;
        stream_ = FirstStream(ic_.get(), type);
        if (stream_ < 0) {
            *error =
                path + ": has no " + (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " stream";
            return false;
        }
        return true;
    }
    // Valid between a successful Open and the next Close or Open; the stream belongs to the open
    // file.
    AVStream* Stream() const { return ic_->streams[stream_]; }
    // The next packet of the stream into pkt: false at the end (error empty) or on failure.
    bool Next(AVPacket* pkt, std::string* error) {
        for (;;) {
            const int rc = av_read_frame(ic_.get(), pkt);
            // The end leaves *error as it was, so a caller can tell it from a failure only if
            // *error was empty before the call.
            if (rc == AVERROR_EOF) return false;
            if (rc < 0) {
                *error = path_ + ": damaged: a packet cannot be read: " + AvError(rc);
                return false;
            }
            if (pkt->stream_index == stream_) return true;
            av_packet_unref(pkt);
        }
    }
    void Close() { ic_.reset(); }

private:
    std::string path_;
    FormatPtr ic_;
    int stream_ = -1;
};

}  // namespace

// Keeps one packet of each stream in hand, writes whichever is due first and refills that one. The
// parts are opened one at a time as their turn comes, so a later part that is missing or differs
// is found after output has begun.
bool JoinMovies(const std::string& out, const std::vector<std::string>& videoParts,
                int frameRateNum, int frameRateDen, const std::string& audioPart,
                std::string* error) {
    QuietLibraryLog();
    if (videoParts.empty()) {
        *error = "no video parts";
        return false;
    }
    StreamReader video, audio;
    if (!video.Open(videoParts[0], AVMEDIA_TYPE_VIDEO, error)) return false;
    const bool withAudio = !audioPart.empty();
    if (withAudio && !audio.Open(audioPart, AVMEDIA_TYPE_AUDIO, error)) return false;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", FileUrl(out).c_str()) < 0 || !raw) {
        *error = "no MP4 muxer";
        return false;
    }
    OutputFormatPtr oc(raw);
    // The output's streams copy the coding of their sources: the first video part's, the
    // audio part's.
    auto addStream = [&](const AVStream* in) -> AVStream* {
        AVStream* st = avformat_new_stream(oc.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0) return nullptr;
        // The tag is the source container's name for the codec; zero lets the muxer pick its own.
        st->codecpar->codec_tag = 0;
        // Only a suggestion: the muxer may choose another time base when it writes the header.
        st->time_base = in->time_base;
        st->avg_frame_rate = in->avg_frame_rate;
        return st;
    };
    // Kept by value because the first part is already closed when later parts are compared with
    // it.
    const MovieStreamFacts coding = CodingOf(video.Stream());
    if (frameRateNum <= 0 || frameRateDen <= 0) {
        *error = "bad frame rate";
        return false;
    }
    const AVRational frameRate{frameRateNum, frameRateDen};
    AVStream* vOut = addStream(video.Stream());
    if (vOut) vOut->avg_frame_rate = frameRate;
    AVStream* aOut = withAudio ? addStream(audio.Stream()) : nullptr;
    if (!vOut || (withAudio && !aOut)) {
        *error = "out of memory";
        return false;
    }
    PacketPtr vPkt(av_packet_alloc()), aPkt(av_packet_alloc());
    if (!vPkt || !aPkt) {
        *error = "out of memory";
        return false;
    }
    // The audio packets' length in samples, which the demuxer does not declare: the muxer
    // wants it.
    bool haveAudio = false;
    // nextVideo, nextAudio and the main loop read an empty *error as "no failure", so text left by
    // the caller must go.
    error->clear();
    if (withAudio) {
        // The first audio packet is read before the header because the frame size has to be known
        // by then. It stays in aPkt and is written in its turn.
        haveAudio = audio.Next(aPkt.get(), error);
        if (!error->empty()) return false;
        // Converts the duration from the stream's ticks to samples: 1920 ticks of 1/90000 second
        // at 48000 Hz make 1024. The max keeps a missing sample rate from becoming a zero
        // denominator.
        if (haveAudio && aOut->codecpar->frame_size <= 0 && aPkt->duration > 0)
            aOut->codecpar->frame_size = int(
                av_rescale_q(aPkt->duration, audio.Stream()->time_base,
                             AVRational{1, std::max(1, audio.Stream()->codecpar->sample_rate)}));
    }
    // The output file is first touched here, so the failures above leave an existing file of that
    // name as it was.
    int rc = avio_open(&oc->pb, FileUrl(out).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        *error = out + ": cannot create the file: " + AvError(rc);
        return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "fflags", "+bitexact", 0);
    rc = avformat_write_header(oc.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        *error = out + ": cannot write the header: " + AvError(rc);
        return false;
    }
    const AVRational vTb = vOut->time_base;  // the muxer's choice, from here on

    // Each part's frames follow the frames before it: part k is shifted by the frame count of
    // the parts before it, less its own first time.
    std::size_t part = 0;
    // Frames are counted as video packets, one each. shift is in the current part's own time base,
    // partTb.
    std::int64_t framesBefore = 0, framesInPart = 0, shift = 0;
    bool firstOfPart = true;
    AVRational partTb = video.Stream()->time_base;
    auto nextVideo = [&](AVPacket* pkt) -> bool {
        for (;;) {
            if (video.Next(pkt, error)) {
                if (firstOfPart) {
                    const std::int64_t start = pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts;
                    // At 25 frames a second and 1/12800 ticks, 50 earlier frames end at 25600; a
                    // part starting at 1024 is shifted by 24576, so its first packet lands on
                    // 25600. Working from the total frame count keeps rounding from adding up over
                    // many parts.
                    shift = av_rescale_q(framesBefore, av_inv_q(frameRate), partTb) - start;
                    firstOfPart = false;
                }
                ++framesInPart;
                // Both times move by the same amount, which keeps the reordering gap between them.
                // The shift comes before the rescaling because it is counted in partTb.
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
                if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
                av_packet_rescale_ts(pkt, partTb, vTb);
                pkt->stream_index = vOut->index;
                // The byte position was that of the source file and means nothing in the output;
                // -1 marks it unknown.
                pkt->pos = -1;
                return true;
            }
            // With *error empty the part has simply ended, and the loop goes on to the next. A
            // part without video packets adds no frames and is passed over.
            if (!error->empty()) return false;
            video.Close();
            framesBefore += framesInPart;
            framesInPart = 0;
            firstOfPart = true;
            // False with *error still empty tells the caller that the last part is done.
            if (++part >= videoParts.size()) return false;
            if (!video.Open(videoParts[part], AVMEDIA_TYPE_VIDEO, error)) return false;
            const std::string why = CodingDifference(coding, CodingOf(video.Stream()));
            if (!why.empty()) {
                *error = videoParts[part] + " differs from " + videoParts[0] + " in " + why;
                return false;
            }
            // Parts may differ in time base, which CodingDifference does not compare, so each is
            // shifted and rescaled by its own.
            partTb = video.Stream()->time_base;
        }
    };
    // The 1/1 is never used: without an audio part no packet reaches toOutput.
    const AVRational aInTb = withAudio ? audio.Stream()->time_base : AVRational{1, 1};
    auto toOutput = [&](AVPacket* pkt) {
        av_packet_rescale_ts(pkt, aInTb, aOut->time_base);
        pkt->stream_index = aOut->index;
        pkt->pos = -1;
    };
    auto nextAudio = [&](AVPacket* pkt) -> bool {
        if (!audio.Next(pkt, error)) return false;
        toOutput(pkt);
        return true;
    };

    // This packet was read before the header was written; only now is the output's audio time base
    // settled, so it is rescaled here.
    if (haveAudio) toOutput(aPkt.get());
    bool haveVideo = nextVideo(vPkt.get());
    while (error->empty() && (haveVideo || haveAudio)) {
        // The packets go out in decoding-time order across the two streams.
        const bool takeVideo =
            haveVideo && (!haveAudio || av_compare_ts(vPkt->dts, vOut->time_base, aPkt->dts,
                                                      aOut->time_base) <= 0);
        // On equal decoding times the video packet goes first.
        AVPacket* pkt = takeVideo ? vPkt.get() : aPkt.get();
        // The muxer takes over the packet's data and leaves it blank, so it can be refilled
        // without being released here.
        rc = av_interleaved_write_frame(oc.get(), pkt);
        if (rc < 0) {
            *error = out + ": cannot write: " + AvError(rc);
            return false;
        }
        if (takeVideo)
            haveVideo = nextVideo(vPkt.get());
        else
            haveAudio = nextAudio(aPkt.get());
    }
    // A read failure also ends the loop, and the file is then left without its trailer.
    if (!error->empty()) return false;
    // The trailer completes the MP4 index; without it the packets already written could not be
    // found.
    rc = av_write_trailer(oc.get());
    if (rc < 0) {
        *error = out + ": cannot complete the file: " + AvError(rc);
        return false;
    }
    // Closing writes out what is still buffered, so a full disk may show up only here.
    rc = avio_closep(&oc->pb);
    if (rc < 0) {
        *error = out + ": cannot write: " + AvError(rc);
        return false;
    }
    return true;
}

}  // namespace platform
