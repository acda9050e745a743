// Writes short media files for the tests through FFmpeg's encoders and muxers: every video
// frame carries its own number as a pattern that survives lossy coding, and PCM audio
// carries a counter, so a test can tell exactly which frame or sample it got back.
#pragma once

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/video/FFmpeg.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zmtest {

// The frame number is drawn as a 4 x 4 grid of cells, cell k (row-major from the top left)
// white when bit k of the number is set; unset cells are red, so the channel order shows.
inline constexpr int kPatternCells = 4;

// What WriteTestMedia is asked to make. A codec left at AV_CODEC_ID_NONE means that stream is not
// created, so the defaults alone describe no stream at all. With just a video codec set, they give
// 50 frames at 25 fps, which is 2 s.
struct MediaSpec {
    std::string container;               // muxer name: "avi", "mp4", "mov", "vob", "wav", ...
    AVCodecID video = AV_CODEC_ID_NONE;  // AV_CODEC_ID_H264 uses libx264
    // Width and height must be at least kPatternCells, because the fill functions divide by a
    // quarter of each.
    int width = 160;
    int height = 120;
    // The pattern has 16 cells, so frame numbers are distinct up to 65535 and repeat from 65536
    // on.
    int frames = 50;
    int fps = 25;
    int gop = 12;
    int bFrames = 0;
    AVCodecID audio = AV_CODEC_ID_NONE;
    int sampleRate = 44100;
    int channels = 2;
    double audioSeconds = -1.0;  // default: as long as the video (or 2 s without video)
};

// The PCM test signal: sample n of channel c.
inline std::int16_t PcmSample(std::int64_t n, int c) {
    // For n and c from 0 up the value stays within -15000 to 14999, which fits 16 bits. Sample 0
    // of channel 1 is -14000. On channel 0, sample 4285 is 14995 and sample 4286 wraps to -14998.
    // As 7 and 30000 share no factor, a channel repeats only after 30000 samples.
    return static_cast<std::int16_t>(((n * 7 + c * 1000) % 30000) - 15000);
}

// Whether libx264 is there (Debian's FFmpeg has it; a build without it skips those rows).
inline bool HasEncoder(AVCodecID id) {
    // The lookup must stay the same as the one in WriteTestMedia, or a test could be let through
    // for an encoder the writer then fails to find.
    if (id == AV_CODEC_ID_H264) return avcodec_find_encoder_by_name("libx264") != nullptr;
    return avcodec_find_encoder(id) != nullptr;
}

namespace detail {

// Draws the number into a planar 4:2:0 frame. fullRange has to match the pixel format:
// WriteTestMedia passes true for YUVJ420P and false otherwise.
inline void FillYuv(AVFrame* f, int number, bool fullRange) {
    // The division rounds down, and the std::min below gives leftover pixels to the last row or
    // column of cells. At width 162 a cell is 40 wide, so x = 161 gives column 4, which is clamped
    // to 3.
    const int cw = f->width / kPatternCells, ch = f->height / kPatternCells;
    // White and red in BT.601, limited or full range.
    const int wy = fullRange ? 255 : 235, wu = 128, wv = 128;
    const int ry = fullRange ? 76 : 81, ru = fullRange ? 85 : 90, rv = fullRange ? 255 : 240;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            // In a 160 x 120 frame a cell is 40 x 30, so the pixel at x = 90, y = 40 lies in row
            // 1, column 2, which is cell 6. It is white when the number has bit 6 (64) set.
            const int cell = std::min(y / ch, kPatternCells - 1) * kPatternCells +
                             std::min(x / cw, kPatternCells - 1);
            const bool on = (number >> cell) & 1;
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(on ? wy : ry);
            // A 2 x 2 block of pixels shares one U and one V sample, so the chroma planes are
            // written only from the block's top left pixel.
            if ((x & 1) == 0 && (y & 1) == 0) {
                f->data[1][(y / 2) * f->linesize[1] + x / 2] =
                    static_cast<std::uint8_t>(on ? wu : ru);
                f->data[2][(y / 2) * f->linesize[2] + x / 2] =
                    static_cast<std::uint8_t>(on ? wv : rv);
            }
        }
}

// Draws the same grid into a packed BGR24 frame, top row first. Red is full in both colours, so
// blue and green alone carry the bit.
inline void FillPacked(AVFrame* f, int number) {
    const int cw = f->width / kPatternCells, ch = f->height / kPatternCells;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const int cell = std::min(y / ch, kPatternCells - 1) * kPatternCells +
                             std::min(x / cw, kPatternCells - 1);
            const bool on = (number >> cell) & 1;
            // Rows are stepped by linesize, which can exceed width * 3 when the buffer is padded
            // for alignment.
            std::uint8_t* p = f->data[0] + y * f->linesize[0] + x * 3;
            p[0] = on ? 255 : 0;  // blue
            p[1] = on ? 255 : 0;  // green
            p[2] = 255;           // red
        }
}

// Owns what one file needs while it is written. Members are destroyed in reverse order, so an
// early return from WriteTestMedia releases everything opened so far.
struct Output {
    // The packet and codecs go before the file, which closes it.
    platform::OutputFormatPtr oc;
    platform::CodecPtr v;
    platform::CodecPtr a;
    // Both streams belong to oc and must not be freed here. They stay null when the spec asks for
    // no such stream.
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    platform::PacketPtr pkt{av_packet_alloc()};
    // Moves the packets the encoder has ready into the file. It has to run after each frame sent,
    // since one frame can yield no packet or several.
    bool Drain(AVCodecContext* c, AVStream* s) {
        for (;;) {
            const int r = avcodec_receive_packet(c, pkt.get());
            // EAGAIN means the encoder wants more input, and EOF that it has been flushed and
            // emptied. Both are the normal end of the loop.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            // The muxer may replace the stream's time base when the header is written, so
            // timestamps are converted here. If it picked 1/12800, pts 3 in units of 1/25 becomes
            // 1536.
            av_packet_rescale_ts(pkt.get(), c->time_base, s->time_base);
            pkt->stream_index = s->index;
            // The call takes over the packet's data and leaves the packet blank, which is why one
            // packet can serve the whole file.
            if (av_interleaved_write_frame(oc.get(), pkt.get()) < 0) return false;
        }
    }
};

}  // namespace detail

// Writes the file; false (with a reason) when an encoder or the muxer refuses.
inline bool WriteTestMedia(const std::string& path, const MediaSpec& spec, std::string* why) {
    detail::Output out;
    auto fail = [&](const char* what) {
        if (why) *why = what;
        return false;
    };
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, spec.container.c_str(), path.c_str()) < 0)
        return fail("muxer");
    out.oc.reset(oc);
    // Containers with this flag keep the codec headers once in the file header instead of in the
    // stream. The encoders must be told before they are opened.
    const bool globalHeader = out.oc->oformat->flags & AVFMT_GLOBALHEADER;

    if (spec.video != AV_CODEC_ID_NONE) {
        // libx264 is asked for by name because a search by codec id returns whichever H.264
        // encoder comes first in the build.
        const AVCodec* enc = spec.video == AV_CODEC_ID_H264
                                 ? avcodec_find_encoder_by_name("libx264")
                                 : avcodec_find_encoder(spec.video);
        if (!enc) return fail("video encoder");
        out.v.reset(avcodec_alloc_context3(enc));
        out.v->width = spec.width;
        out.v->height = spec.height;
        // One tick is one frame, so the frame number can serve directly as pts.
        out.v->time_base = AVRational{1, spec.fps};
        out.v->framerate = AVRational{spec.fps, 1};
        out.v->gop_size = spec.gop;
        out.v->max_b_frames = spec.bFrames;
        out.v->thread_count = 1;
        // MJPEG takes full-range YUV, the other coded formats limited range, and raw video stays
        // BGR. The fill function is chosen from this format later.
        out.v->pix_fmt = spec.video == AV_CODEC_ID_RAWVIDEO ? AV_PIX_FMT_BGR24
                         : spec.video == AV_CODEC_ID_MJPEG  ? AV_PIX_FMT_YUVJ420P
                                                            : AV_PIX_FMT_YUV420P;
        if (spec.video == AV_CODEC_ID_H264) {
            av_opt_set(out.v->priv_data, "preset", "veryfast", 0);
            av_opt_set(out.v->priv_data, "crf", "20", 0);
            // This tuning switches off lookahead and B-frames, so it is set only when the spec
            // asks for none.
            if (spec.bFrames == 0) av_opt_set(out.v->priv_data, "tune", "zerolatency", 0);
        } else if (spec.video != AV_CODEC_ID_RAWVIDEO) {
            out.v->bit_rate = 2000000;
            // With this flag the encoder holds a fixed quantizer, here 3, given in lambda units
            // through FF_QP2LAMBDA.
            out.v->flags |= AV_CODEC_FLAG_QSCALE;
            out.v->global_quality = FF_QP2LAMBDA * 3;
        }
        if (globalHeader) out.v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(out.v.get(), enc, nullptr) < 0) return fail("video encoder open");
        out.vs = avformat_new_stream(out.oc.get(), nullptr);
        // The parameters are copied only after the encoder is open, because opening it fills in
        // the codec headers the muxer needs.
        avcodec_parameters_from_context(out.vs->codecpar, out.v.get());
        out.vs->time_base = out.v->time_base;
        out.vs->avg_frame_rate = out.v->framerate;
    }
    if (spec.audio != AV_CODEC_ID_NONE) {
        const AVCodec* enc = avcodec_find_encoder(spec.audio);
        if (!enc) return fail("audio encoder");
        out.a.reset(avcodec_alloc_context3(enc));
        out.a->sample_rate = spec.sampleRate;
        av_channel_layout_default(&out.a->ch_layout, spec.channels);
        // The first format the encoder lists is taken. The sample loop below fills S16, S16P and
        // FLTP.
        out.a->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // One tick is one sample, so audio pts is a running sample count.
        out.a->time_base = AVRational{1, spec.sampleRate};
        out.a->bit_rate = 128000;
        if (globalHeader) out.a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(out.a.get(), enc, nullptr) < 0) return fail("audio encoder open");
        out.as = avformat_new_stream(out.oc.get(), nullptr);
        avcodec_parameters_from_context(out.as->codecpar, out.a.get());
        out.as->time_base = out.a->time_base;
    }
    // The output must be open, and the streams added, before the header is written.
    if (avio_open(&out.oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("file");
    if (avformat_write_header(out.oc.get(), nullptr) < 0) return fail("header");

    const platform::FramePtr videoFrame(av_frame_alloc());
    const platform::FramePtr audioFrame(av_frame_alloc());
    AVFrame* vf = videoFrame.get();
    AVFrame* af = audioFrame.get();
    bool ok = true;
    // One picture buffer is allocated here and redrawn for each frame.
    if (out.v) {
        vf->format = out.v->pix_fmt;
        vf->width = spec.width;
        vf->height = spec.height;
        av_frame_get_buffer(vf, 0);
    }
    const double videoSeconds = out.v ? static_cast<double>(spec.frames) / spec.fps : 0.0;
    // A negative length selects the default. Zero is taken literally and gives an audio stream
    // without samples.
    const double audioSeconds =
        spec.audioSeconds >= 0 ? spec.audioSeconds : (out.v ? videoSeconds : 2.0);
    const std::int64_t totalSamples = static_cast<std::int64_t>(audioSeconds * spec.sampleRate);
    // PCM encoders report a frame size of 0 and are fed 1024 samples at a time, while others
    // dictate their own size.
    const int chunk = out.a && out.a->frame_size > 0 ? out.a->frame_size : 1024;
    std::int64_t samplesDone = 0;
    int framesDone = 0;
    while (ok && ((out.v && framesDone < spec.frames) || (out.a && samplesDone < totalSamples))) {
        // The stream that is behind in time goes next, and a tie goes to video. At 25 fps and
        // 44100 Hz with chunks of 1024, frame 0 is written first, then two chunks (up to 0.046 s),
        // then frame 1 at 0.04 s.
        const bool videoNext = out.v && framesDone < spec.frames &&
                               (!out.a || samplesDone >= totalSamples ||
                                static_cast<double>(framesDone) / spec.fps <=
                                    static_cast<double>(samplesDone) / spec.sampleRate);
        if (videoNext) {
            // The encoder may still hold a reference to the last picture. This gives the frame its
            // own buffer in that case, so redrawing does not alter a picture waiting to be coded.
            av_frame_make_writable(vf);
            if (vf->format == AV_PIX_FMT_BGR24)
                detail::FillPacked(vf, framesDone);
            else
                detail::FillYuv(vf, framesDone, vf->format == AV_PIX_FMT_YUVJ420P);
            vf->pts = framesDone++;
            ok = avcodec_send_frame(out.v.get(), vf) >= 0 && out.Drain(out.v.get(), out.vs);
        } else {
            const int n =
                static_cast<int>(std::min<std::int64_t>(chunk, totalSamples - samplesDone));
            // The audio frame gets a new buffer on each turn, so the old one has to be released
            // first or it would leak.
            av_frame_unref(af);
            af->format = out.a->sample_fmt;
            // An encoder with a fixed frame size gets a full frame even at the end. With 88200
            // samples and a size of 1152, the last frame holds 648 real samples and 504 silent
            // ones.
            af->nb_samples = (out.a->frame_size > 0 &&
                              !(out.a->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                                 ? out.a->frame_size
                                 : n;
            af->sample_rate = spec.sampleRate;
            av_channel_layout_copy(&af->ch_layout, &out.a->ch_layout);
            av_frame_get_buffer(af, 0);
            // Silence goes in first so that the part of the frame beyond n has defined contents.
            av_samples_set_silence(af->extended_data, 0, af->nb_samples, spec.channels,
                                   static_cast<AVSampleFormat>(af->format));
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < spec.channels; ++c) {
                    // The index counts from the start of the file, so the signal runs on unbroken
                    // across chunks.
                    const std::int16_t s = PcmSample(samplesDone + i, c);
                    switch (af->format) {
                        case AV_SAMPLE_FMT_S16:
                            reinterpret_cast<std::int16_t*>(af->data[0])[i * spec.channels + c] = s;
                            break;
                        case AV_SAMPLE_FMT_S16P:
                            reinterpret_cast<std::int16_t*>(af->extended_data[c])[i] = s;
                            break;
                        case AV_SAMPLE_FMT_FLTP:
                            // Dividing by a power of two is exact in float, so the counter can be
                            // recovered without rounding.
                            reinterpret_cast<float*>(af->extended_data[c])[i] = s / 32768.0f;
                            break;
                        default: break;
                    }
                }
            af->pts = samplesDone;
            // Only real samples are counted, not the silent fill, so the loop ends exactly at
            // totalSamples.
            samplesDone += n;
            ok = avcodec_send_frame(out.a.get(), af) >= 0 && out.Drain(out.a.get(), out.as);
        }
    }
    // A null frame flushes the encoder. Without it, frames held back for reordering or lookahead
    // would be missing from the end of the file.
    if (ok && out.v)
        ok = avcodec_send_frame(out.v.get(), nullptr) >= 0 && out.Drain(out.v.get(), out.vs);
    if (ok && out.a)
        ok = avcodec_send_frame(out.a.get(), nullptr) >= 0 && out.Drain(out.a.get(), out.as);
    if (!ok) return fail("encoding");
    if (av_write_trailer(out.oc.get()) < 0) return fail("trailer");
    return true;
}

// Reads the frame number back from a bottom-up 24-bit frame (rows of width * 3 bytes), or -1
// when a cell is neither clearly white nor clearly red.
inline int PatternNumber(const std::uint8_t* bgr, int width, int height) {
    const int cw = width / kPatternCells, ch = height / kPatternCells;
    int number = 0;
    for (int cell = 0; cell < kPatternCells * kPatternCells; ++cell) {
        // The cell is sampled at its centre, away from edges that lossy coding blurs. In a 160 x
        // 120 picture cell 6 is read at x = 100, y = 45, which is stored in row 119 - 45 = 74.
        const int cx = (cell % kPatternCells) * cw + cw / 2;
        const int cy = (cell / kPatternCells) * ch + ch / 2;  // from the top
        const std::uint8_t* p =
            bgr + static_cast<std::size_t>(height - 1 - cy) * width * 3 + cx * 3;
        // The gap between 96 and 160 absorbs coding errors in blue and green. A cell with blue at
        // 120 matches neither colour.
        const bool white = p[0] > 160 && p[1] > 160 && p[2] > 160;
        const bool red = p[0] < 96 && p[1] < 96 && p[2] > 160;
        // The two tests exclude each other, so they are equal only when both failed.
        if (white == red) return -1;
        if (white) number |= 1 << cell;
    }
    return number;
}

}  // namespace zmtest
