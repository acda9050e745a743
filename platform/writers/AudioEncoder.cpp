// Audio file writing: PCM and float by hand, the compressed WAV encodings and MPEG Layer-3
// through the FFmpeg encoders.
#include "platform/writers/AudioEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/audio/WaveFormat.h"
#include "platform/video/FFmpeg.h"

namespace platform {

namespace {

// Appends the low 16 bits of v, low byte first as WAV files need, whatever the byte order of the
// machine. Higher bits are dropped without a sign.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Low half first, so 0x11223344 goes out as 44 33 22 11.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}
// Reads exactly four characters, so t must hold at least that many; the terminating zero is not
// written.
void PutTag(std::vector<std::uint8_t>& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

// Scales by 2^(bits-1), rounds, then clamps again because the positive end has one step fewer than
// the negative. At 16 bits 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, which is cut
// to 32767. The work is in double because a float cannot hold 2147483647, the limit at 32 bits.
std::int32_t Quantize(float v, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double q = std::nearbyint(std::clamp<double>(v, -1.0, 1.0) * scale);
    return static_cast<std::int32_t>(std::clamp(q, -scale, scale - 1.0));
}

// The format chunk in the making: EncodePcm or EncodeCodec fills it and WriteRiff writes it. The
// length field in the file is taken from the size of extra, not from head.
struct Fmt {
    WAVEFORMATEX head{};
    std::vector<std::uint8_t> extra;
};

// Builds the whole file in memory and writes it in one call. False means that opening, writing or
// closing failed.
bool WriteRiff(const std::string& path, const Fmt& fmt, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f;
    PutTag(f, "RIFF");
    Put32(f, 0);
    PutTag(f, "WAVE");
    PutTag(f, "fmt ");
    // Plain PCM has the bare 16-byte chunk. Every other tag also gets the 2-byte length of the
    // extra bytes, even when there are none: 18 bytes for float, 18 + 22 = 40 for the extensible
    // form.
    const bool withExtra = fmt.head.wFormatTag != kWaveFormatPcm;
    Put32(f, withExtra ? 18u + static_cast<std::uint32_t>(fmt.extra.size()) : 16u);
    Put16(f, fmt.head.wFormatTag);
    Put16(f, fmt.head.nChannels);
    Put32(f, fmt.head.nSamplesPerSec);
    Put32(f, fmt.head.nAvgBytesPerSec);
    Put16(f, fmt.head.nBlockAlign);
    Put16(f, fmt.head.wBitsPerSample);
    if (withExtra) {
        Put16(f, static_cast<std::uint32_t>(fmt.extra.size()));
        f.insert(f.end(), fmt.extra.begin(), fmt.extra.end());
    }
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's own size,
    // here or after the data.
    if (f.size() & 1) f.push_back(0);
    PutTag(f, "data");
    Put32(f, static_cast<std::uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() & 1) f.push_back(0);
    // The RIFF size leaves out its tag and itself, hence the 8, and replaces the zero put at
    // offset 4. For 200 bytes of PCM data the file has 12 + 24 + 8 + 200 = 244 bytes and the size
    // is 236.
    const std::uint32_t riffSize = static_cast<std::uint32_t>(f.size() - 8);
    std::memcpy(f.data() + 4, &riffSize, 4);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    // fclose stands first so that it runs even after a short write; buffered bytes may also fail
    // to reach the disk only at this point.
    return std::fclose(out) == 0 && ok;
}

bool EncodePcm(WavEncoding e, int channels, int rate, std::span<const float> samples, Fmt& fmt,
               std::vector<std::uint8_t>& data) {
    int bits = 16;
    std::uint16_t tag = kWaveFormatPcm;
    switch (e) {
        case WavEncoding::Pcm8: bits = 8; break;
        case WavEncoding::Pcm16:
        case WavEncoding::Extensible16: bits = 16; break;
        case WavEncoding::Pcm24: bits = 24; break;
        case WavEncoding::Pcm32: bits = 32; break;
        case WavEncoding::Float32:
            bits = 32;
            tag = kWaveFormatIeeeFloat;
            break;
        case WavEncoding::Float64:
            bits = 64;
            tag = kWaveFormatIeeeFloat;
            break;
        default: return false;
    }
    // MakePcmFormat is not told the tag, so float and extensible formats put theirs in afterwards.
    fmt.head = MakePcmFormat(std::uint16_t(channels), std::uint32_t(rate), std::uint16_t(bits));
    fmt.head.wFormatTag = tag;
    if (e == WavEncoding::Extensible16) {
        fmt.head.wFormatTag = kWaveFormatExtensible;
        // The extensible form adds 22 bytes: the valid bits, the speaker mask and a 16-byte
        // sub-format that begins with the real tag, PCM.
        Put16(fmt.extra, 16);  // valid bits
        // One bit per channel from the lowest up: 2 channels give 3, 6 give 63. Shifting a 32-bit
        // value by 32 or more is undefined, so such channel counts get an empty mask.
        Put32(fmt.extra, channels >= 32 ? 0u : (1u << channels) - 1u);
        Put32(fmt.extra, kWaveFormatPcm);
        const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.extra.insert(fmt.extra.end(), tail, tail + 12);
    } else if (tag != kWaveFormatPcm) {
        fmt.extra.clear();
    }
    // The samples are already interleaved as the file wants them, so the channel count plays no
    // part here. Float output keeps values beyond 1.0; only the integer encodings clamp, in
    // Quantize.
    for (float v : samples) {
        if (tag == kWaveFormatIeeeFloat) {
            if (bits == 32) {
                std::uint32_t u;
                std::memcpy(&u, &v, 4);
                Put32(data, u);
            } else {
                const double d = v;
                std::uint64_t u;
                std::memcpy(&u, &d, 8);
                Put32(data, std::uint32_t(u));
                Put32(data, std::uint32_t(u >> 32));
            }
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned: -128..127 moves to 0..255, and silence is 128.
            data.push_back(std::uint8_t(Quantize(v, 8) + 128));
        } else {
            // Taken as unsigned, the two's complement bytes can be shifted out low first; 24 bits
            // keep the lower three.
            const std::uint32_t q = static_cast<std::uint32_t>(Quantize(v, bits));
            for (int b = 0; b < bits / 8; ++b) data.push_back(std::uint8_t(q >> (8 * b)));
        }
    }
    return true;
}

// Fills one encoder frame from interleaved floats; a short last frame is padded with silence.
bool FillFrame(AVFrame* frame, std::span<const float> samples, std::size_t first, int channels) {
    // The encoder may still hold a reference to the buffer of the frame sent before; this gives
    // the frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame) < 0) return false;
    const AVSampleFormat f = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(f);
    // Comparing the packed variant lets one branch serve both the planar and the interleaved
    // layout of a sample type.
    const AVSampleFormat packed = av_get_packed_sample_fmt(f);
    for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            // With first 1024, i 2 and the second of two channels, the index is 1026 * 2 + 1 =
            // 2053.
            const std::size_t at =
                (first + std::size_t(i)) * std::size_t(channels) + std::size_t(c);
            const float v = at < samples.size() ? samples[at] : 0.0f;
            // Planar formats keep each channel in its own plane, indexed by i; packed ones
            // interleave them all in plane 0. The planes are reached through extended_data because
            // data has room for only eight.
            const int plane = planar ? c : 0;
            const int idx = planar ? i : i * channels + c;
            if (packed == AV_SAMPLE_FMT_S16)
                reinterpret_cast<std::int16_t*>(frame->extended_data[plane])[idx] =
                    static_cast<std::int16_t>(Quantize(v, 16));
            else if (packed == AV_SAMPLE_FMT_FLT)
                reinterpret_cast<float*>(frame->extended_data[plane])[idx] = v;
            else if (packed == AV_SAMPLE_FMT_S32)
                reinterpret_cast<std::int32_t*>(frame->extended_data[plane])[idx] = Quantize(v, 32);
            else
                return false;
        }
    return true;
}

// Runs an encoder over all samples, handing each packet to sink.
template <class Sink>
bool RunEncoder(AVCodecContext* ctx, std::span<const float> samples, int channels, Sink&& sink) {
    // A frame_size of 0 means the encoder takes any number of samples, so they are fed in steps of
    // 1024.
    const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    FramePtr frameOwner(av_frame_alloc());
    PacketPtr pktOwner(av_packet_alloc());
    AVFrame* frame = frameOwner.get();
    AVPacket* pkt = pktOwner.get();
    bool ok = frame && pkt;
    if (ok) {
        frame->format = ctx->sample_fmt;
        // The buffer is allocated for a full frame, so shortening nb_samples for the last one
        // stays within it.
        frame->nb_samples = frameSize;
        ok = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) >= 0 &&
             av_frame_get_buffer(frame, 0) >= 0;
    }
    // Counts samples per channel; 7 floats in stereo make 3. channels must not be zero.
    const std::size_t frames = samples.size() / std::size_t(channels);
    std::int64_t pts = 0;
    // Takes packets until the encoder wants more input (EAGAIN) or is finished (EOF); other codes
    // are failures. Each packet is released as soon as sink returns, so sink must have copied or
    // written its data by then.
    auto drain = [&] {
        int r;
        while ((r = avcodec_receive_packet(ctx, pkt)) >= 0) {
            const bool good = sink(pkt);
            av_packet_unref(pkt);
            if (!good) return false;
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
    };
    for (std::size_t at = 0; ok && at < frames; at += std::size_t(frameSize)) {
        // Encoders that take frames of any size get the last one short, not padded.
        if (ctx->frame_size == 0)
            frame->nb_samples =
                static_cast<int>(std::min<std::size_t>(std::size_t(frameSize), frames - at));
        ok = FillFrame(frame, samples, at, channels);
        frame->pts = pts;
        pts += frameSize;
        ok = ok && avcodec_send_frame(ctx, frame) >= 0 && drain();
    }
    // A null frame ends the input and makes the encoder give up the packets it holds back. With no
    // samples this is the only send.
    ok = ok && avcodec_send_frame(ctx, nullptr) >= 0 && drain();
    return ok;
}

// A name wins over the id, which is then ignored. Null when libavcodec was built without the
// encoder or it refuses the settings.
CodecPtr OpenEncoder(const char* name, AVCodecID id, int channels, int rate, int bitRate) {
    const AVCodec* enc = name ? avcodec_find_encoder_by_name(name) : avcodec_find_encoder(id);
    if (!enc) return nullptr;
    CodecPtr ctx(avcodec_alloc_context3(enc));
    if (!ctx) return nullptr;
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // Takes the first format the encoder lists; it must be one FillFrame can write, or RunEncoder
    // fails.
    ctx->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (bitRate) ctx->bit_rate = bitRate;
    // One tick per sample, which is why RunEncoder can count pts in samples.
    ctx->time_base = AVRational{1, rate};
    if (avcodec_open2(ctx.get(), enc, nullptr) < 0) return nullptr;
    return ctx;
}

// The encoder is opened first because the header's block size and extra bytes come from its
// context. Packets are then joined in data with nothing between them.
bool EncodeCodec(WavEncoding e, int channels, int rate, std::span<const float> samples, Fmt& fmt,
                 std::vector<std::uint8_t>& data) {
    const char* name = nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    std::uint16_t tag = 0;
    switch (e) {
        case WavEncoding::MuLaw:
            id = AV_CODEC_ID_PCM_MULAW;
            tag = kWaveFormatMuLaw;
            break;
        case WavEncoding::ALaw:
            id = AV_CODEC_ID_PCM_ALAW;
            tag = kWaveFormatALaw;
            break;
        case WavEncoding::ImaAdpcm:
            id = AV_CODEC_ID_ADPCM_IMA_WAV;
            tag = kWaveFormatImaAdpcm;
            break;
        case WavEncoding::MsAdpcm:
            id = AV_CODEC_ID_ADPCM_MS;
            tag = kWaveFormatMsAdpcm;
            break;
        case WavEncoding::Gsm610:
            name = "libgsm_ms";
            tag = kWaveFormatGsm610;
            break;
        default: return false;
    }
    auto ctx = OpenEncoder(name, id, channels, rate, 0);
    if (!ctx) return false;
    // These two store one byte per sample, so a block is one sample of each channel; the others
    // take block and frame size from the opened encoder.
    const bool perSample = e == WavEncoding::MuLaw || e == WavEncoding::ALaw;
    const int blockAlign = perSample ? channels : ctx->block_align;
    const int frameSize = perSample ? 1 : ctx->frame_size;
    // Also keeps the division below from dividing by zero.
    if (blockAlign <= 0 || frameSize <= 0) return false;
    fmt.head.wFormatTag = tag;
    fmt.head.nChannels = std::uint16_t(channels);
    fmt.head.nSamplesPerSec = std::uint32_t(rate);
    fmt.head.nBlockAlign = std::uint16_t(blockAlign);
    // Bytes per block times blocks per second: 65-byte blocks of 320 samples at 8000 Hz give 65 *
    // 8000 / 320 = 1625. The product is made in 64 bits so it cannot overflow.
    fmt.head.nAvgBytesPerSec =
        std::uint32_t(std::uint64_t(blockAlign) * std::uint64_t(rate) / std::uint64_t(frameSize));
    fmt.head.wBitsPerSample = std::uint16_t(perSample ? 8 : e == WavEncoding::Gsm610 ? 0 : 4);
    // GSM 6.10 carries its samples per block as the extra bytes; for the others the encoder's
    // extradata, if any, is used as it is.
    if (e == WavEncoding::Gsm610) {
        Put16(fmt.extra, std::uint32_t(frameSize));
    } else if (ctx->extradata_size > 0) {
        fmt.extra.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    }
    return RunEncoder(ctx.get(), samples, channels, [&](AVPacket* p) {
        data.insert(data.end(), p->data, p->data + p->size);
        return true;
    });
}

}  // namespace

// A value outside the enumeration drops out of the switch and gives "?".
const char* WavEncodingName(WavEncoding e) {
    switch (e) {
        case WavEncoding::Pcm8: return "pcm8";
        case WavEncoding::Pcm16: return "pcm16";
        case WavEncoding::Pcm24: return "pcm24";
        case WavEncoding::Pcm32: return "pcm32";
        case WavEncoding::Float32: return "float32";
        case WavEncoding::Float64: return "float64";
        case WavEncoding::Extensible16: return "extensible16";
        case WavEncoding::MuLaw: return "mulaw";
        case WavEncoding::ALaw: return "alaw";
        case WavEncoding::ImaAdpcm: return "ima-adpcm";
        case WavEncoding::MsAdpcm: return "ms-adpcm";
        case WavEncoding::Gsm610: return "gsm610";
    }
    return "?";
}

// Checks upper limits only; WriteWavFile itself turns away counts and rates below 1.
bool WavEncodingSupports(WavEncoding e, int channels, int rate) {
    switch (e) {
        case WavEncoding::ImaAdpcm:
        case WavEncoding::MsAdpcm: return channels <= 2;
        case WavEncoding::Gsm610: return channels == 1 && rate == 8000;
        default: return true;
    }
}

// Encodes everything before WriteRiff opens the path, so a failed encoding leaves an existing file
// untouched.
bool WriteWavFile(const std::string& path, WavEncoding encoding, int channels, int rate,
                  std::span<const float> samples) {
    if (channels < 1 || rate < 1 || !WavEncodingSupports(encoding, channels, rate)) return false;
    try {
        Fmt fmt;
        std::vector<std::uint8_t> data;
        // Relies on the order of the enumeration: what EncodePcm handles must come no later than
        // Extensible16, what EncodeCodec handles after it.
        const bool ok = encoding <= WavEncoding::Extensible16
                            ? EncodePcm(encoding, channels, rate, samples, fmt, data)
                            : EncodeCodec(encoding, channels, rate, samples, fmt, data);
        return ok && WriteRiff(path, fmt, data);
    } catch (...) {
        return false;
    }
}

// Unlike WriteWavFile, this writes packets to the file as they are encoded, so a failure on the
// way can leave a partial file.
bool WriteMp3File(const std::string& path, int channels, int rate, std::span<const float> samples,
                  int bitRate) {
    auto ctx = OpenEncoder("libmp3lame", AV_CODEC_ID_MP3, channels, rate, bitRate);
    if (!ctx) return false;
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mp3", path.c_str()) < 0 || !made)
        return false;
    const OutputFormatPtr owner(made);
    AVFormatContext* oc = owner.get();
    bool ok = false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (st && avcodec_parameters_from_context(st->codecpar, ctx.get()) >= 0 &&
        avio_open(&oc->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE) >= 0) {  // a file, no URL
        st->time_base = ctx->time_base;
        if (avformat_write_header(oc, nullptr) >= 0) {
            ok = RunEncoder(ctx.get(), samples, channels, [&](AVPacket* p) {
                // Writing the header may have changed the stream's time base, so the encoder's
                // timestamps are converted to the one now in force.
                av_packet_rescale_ts(p, ctx->time_base, st->time_base);
                p->stream_index = st->index;
                return av_write_frame(oc, p) >= 0;
            });
            // Once the header is written the trailer is too, even after a failed encoding; ok
            // comes last so that it cannot skip the call.
            ok = av_write_trailer(oc) >= 0 && ok;
        }
    }
    return ok;  // the owner closes the file
}

}  // namespace platform
