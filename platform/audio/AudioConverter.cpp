// The audio converter on the FFmpeg decoders and libswresample (soxr engine where built in).
#include "platform/audio/AudioConverter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/io/ByteOrder.h"
#include "platform/video/FFmpeg.h"

namespace platform {

namespace {

constexpr int kMaxChannels = 64;
// The largest rate the resampler takes (an int); what guards against absurd work is the ratio.
constexpr std::uint32_t kMaxRate = 0x7FFFFFFF;
// The largest step between the two rates either way (8 kHz to 768 kHz is 96): beyond it
// every decoded packet would grow into millions of frames and a filter as long.
constexpr std::uint64_t kMaxRateRatio = 256;
// Frames handed to the resampler per call, which bounds its output buffer.
constexpr int kResampleSlice = 1 << 15;
// Output run-in before a restarted frame, so the resampler's filter has settled on real
// signal, not on the silence it starts from.
constexpr std::uint32_t kRunInDivisor = 10;  // a tenth of a second
// How far into the source a restart of a decoder that carries state across blocks still decodes
// from the start: half an hour, which such decoders run through in well under a second; and the
// run-in it gets beyond that.
constexpr std::uint64_t kPreRollMs = 4000;
constexpr std::uint64_t kExactRestartSeconds = 1800;
// Largest single read of source bytes.
constexpr std::uint64_t kMaxReadBytes = 16u << 20;

// The sub-format GUIDs of extensible formats: the format tag in the first 32 bits, then
// these 12 bytes.
constexpr std::uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// How source bytes reach the resampler: as they are (native little-endian sample formats), the
// 24-bit fast widening, the general widening (other widths, padding bits, big-endian order),
// or through a decoder.
enum class Input { Packed, Pcm24, Widen, Codec };

// Copies N bytes of each sample (from byte `skip` of a stride of `stride` bytes) `copies` times.
template <std::size_t N>
void CopySamples(std::uint8_t* out, const std::uint8_t* in, std::size_t samples, std::size_t stride,
                 std::size_t skip, std::size_t copies) {
    in += skip;
    if constexpr (N == 2) {
        if (copies == 2 && stride == 2) {
            // The common mono 16-bit into stereo: one 32-bit store per frame.
            for (std::size_t i = 0; i < samples; ++i, in += 2, out += 4) {
                std::uint16_t v;
                std::memcpy(&v, in, 2);
                const std::uint32_t both = std::uint32_t{v} | std::uint32_t{v} << 16;
                std::memcpy(out, &both, 4);
            }
            return;
        }
    }
    if (copies == 2) {
        for (std::size_t i = 0; i < samples; ++i, in += stride, out += 2 * N) {
            std::memcpy(out, in, N);
            std::memcpy(out + N, in, N);
        }
        return;
    }
    for (std::size_t i = 0; i < samples; ++i, in += stride)
        for (std::size_t c = 0; c < copies; ++c, out += N) std::memcpy(out, in, N);
}

}  // namespace

struct AudioConverter::Impl {
    WAVEFORMATEX src{};
    WAVEFORMATEX dst{};
    std::vector<std::uint8_t> extra;
    Input input = Input::Packed;
    bool bigEndian = false;                       // samples stored most significant byte first
    std::uint32_t widenBytes = 0;                 // bytes of one widened sample (Input::Widen)
    std::uint64_t validMask = ~std::uint64_t{0};  // the valid bits of a widened sample
    AVSampleFormat inFmt = AV_SAMPLE_FMT_NONE;
    AVSampleFormat outFmt = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    int fileChannels = 0;  // channels of the source's frames
    int inChannels = 0;    // channels the resampler takes: the first 64 at most
    int outChannels = 0;
    bool pack24 = false;
    // Mono into stereo: the resampler works on the one channel and Emit copies it into both,
    // which halves the filtering.
    bool spreadMono = false;
    int ResampledChannels() const { return spreadMono ? 1 : outChannels; }
    bool resampling = false;
    std::uint32_t blockBytes = 0;
    std::uint32_t blockFrames = 0;
    std::uint32_t packetBlocks = 1;
    bool decodeFromStart = false;     // a restart within reach decodes from the first block
    std::uint32_t preRollBlocks = 0;  // blocks decoded and dropped before a restart beyond it
    std::uint64_t gridIn = 1;
    std::uint64_t gridOut = 1;

    ResamplerPtr swr;
    CodecPtr codec;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::vector<std::uint8_t> codecExtraBytes;
    PacketPtr packet;
    FramePtr frame;

    std::vector<std::uint8_t> pending;  // an incomplete source block
    std::vector<std::uint8_t> packetBuf;
    std::vector<std::uint8_t> unpacked;  // 24-bit source widened to 32 bits
    std::vector<std::uint8_t> resampled;
    std::vector<std::uint8_t> silence;
    std::vector<std::uint8_t> fifo;
    std::size_t fifoHead = 0;
    std::uint64_t nextOut = 0;
    std::uint64_t skipIn = 0;
    std::uint64_t dropOut = 0;
    bool finished = false;

    ~Impl() {
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
    }

    bool ChooseInput();
    bool ChooseSampleLayout(bool isFloat, std::uint32_t containerBytes, std::uint32_t validBits);
    void Widen(const std::uint8_t* in, std::size_t frames, std::uint8_t* out) const;
    bool OpenDecoder(AVCodecID id, std::span<const std::uint8_t> codecExtra);
    bool OpenCodecContext();
    bool DescribeBlocks(AVCodecID id);
    bool BuildResampler();
    bool ProcessChunk(const std::uint8_t* data, std::size_t bytes);
    bool DecodePacket(const std::uint8_t* data, std::size_t bytes, bool last);
    bool FeedSilence(std::uint64_t frames);
    bool Resample(const std::uint8_t* const* planes, int frames, bool planar, int sampleBytes);
    bool Emit(const std::uint8_t* data, int frames);
    std::uint32_t OutFrameBytes() const { return dst.nBlockAlign; }
};

AudioConverter::AudioConverter() = default;
AudioConverter::~AudioConverter() = default;

bool AudioConverter::Impl::ChooseInput() {
    std::uint16_t tag = src.wFormatTag;
    std::uint32_t mask = 0;
    std::span<const std::uint8_t> codecExtra = extra;
    if (tag == kWaveFormatExtensible) {
        if (extra.size() < kWaveFormatExtensibleExtra) return false;
        const std::uint8_t* sub = extra.data() + 6;
        if (Le16(sub + 2) != 0 || std::memcmp(sub + 4, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return false;
        tag = Le16(sub);
        mask = Le32(extra.data() + 2);
        codecExtra = std::span<const std::uint8_t>(extra).subspan(kWaveFormatExtensibleExtra);
    }
    // Beyond the resampler's 64 channels PCM keeps its first 64, which is what a channel-to-
    // channel mapping of a layout without names takes anyway; a decoder cannot.
    fileChannels = src.nChannels;
    inChannels = std::min(fileChannels, kMaxChannels);
    if (mask && __builtin_popcount(mask) == inChannels) {
        if (av_channel_layout_from_mask(&inLayout, mask) < 0) return false;
    } else {
        av_channel_layout_default(&inLayout, inChannels);
    }

    const bool integerPcm = tag == kWaveFormatPcm;
    if (integerPcm || tag == kWaveFormatIeeeFloat) {
        if (src.nBlockAlign % fileChannels != 0) return false;
        const std::uint32_t containerBytes = src.nBlockAlign / fileChannels;
        std::uint32_t validBits = src.wBitsPerSample;
        if (src.wFormatTag == kWaveFormatExtensible) {
            // The record's width is the container; the valid bits fill its top, 0 meaning all.
            if (src.wBitsPerSample != containerBytes * 8) return false;
            validBits = Le16(extra.data());
            if (validBits == 0 || validBits > containerBytes * 8) validBits = containerBytes * 8;
        } else if (validBits == 0 || (validBits + 7) / 8 != containerBytes) {
            // A plain record's width is the valid bits, in the fewest whole bytes that hold them.
            return false;
        }
        return ChooseSampleLayout(!integerPcm, containerBytes, validBits);
    }
    if (fileChannels > kMaxChannels) return false;
    // Encoded blocks of the big-endian form have no agreed byte order, except the byte-wide
    // logarithmic codes.
    if (bigEndian && tag != kWaveFormatMuLaw && tag != kWaveFormatALaw) return false;
    // The list of tag tables ends with a null entry.
    const std::array<const AVCodecTag*, 2> tables = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tables.data(), tag);
    if (id == AV_CODEC_ID_NONE) return false;
    input = Input::Codec;
    return OpenDecoder(id, codecExtra);
}

bool AudioConverter::Impl::ChooseSampleLayout(bool isFloat, std::uint32_t containerBytes,
                                              std::uint32_t validBits) {
    blockBytes = src.nBlockAlign;
    blockFrames = 1;
    if (isFloat) {
        if (containerBytes != 4 && containerBytes != 8) return false;
        inFmt = containerBytes == 4 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
        widenBytes = containerBytes;
        input = bigEndian || fileChannels != inChannels ? Input::Widen : Input::Packed;
        return true;
    }
    // Integer samples: 8 bits and fewer are unsigned, wider ones signed; each is widened to the
    // next sample format libswresample takes, most significant byte on top.
    switch (containerBytes) {
        case 1:
            inFmt = AV_SAMPLE_FMT_U8;
            widenBytes = 1;
            break;
        case 2:
            inFmt = AV_SAMPLE_FMT_S16;
            widenBytes = 2;
            break;
        case 3:
        case 4:
            inFmt = AV_SAMPLE_FMT_S32;
            widenBytes = 4;
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            inFmt = AV_SAMPLE_FMT_S64;
            widenBytes = 8;
            break;
        default: return false;
    }
    // Bits below the valid ones are padding: cleared, so they reach no output.
    const std::uint32_t padBits = widenBytes * 8 - validBits;
    validMask = padBits >= 64 ? 0 : ~std::uint64_t{0} << padBits;
    const bool padded = validBits < containerBytes * 8;
    const bool allChannels = fileChannels == inChannels;
    if (!allChannels)
        input = Input::Widen;
    else if (!bigEndian && !padded && containerBytes == widenBytes)
        input = Input::Packed;
    else if (!bigEndian && !padded && containerBytes == 3)
        input = Input::Pcm24;
    else
        input = Input::Widen;
    return true;
}

bool AudioConverter::Impl::OpenDecoder(AVCodecID id, std::span<const std::uint8_t> codecExtra) {
    // Decoders say nothing about damaged blocks unless ZORVAN_FFMPEG_LOG is set (for a
    // developer tracing a file): the library writes no log.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (!std::getenv("ZORVAN_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
    });
    codecId = id;
    codecExtraBytes.assign(codecExtra.begin(), codecExtra.end());
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    if (!packet || !frame || !OpenCodecContext()) return false;
    inFmt = codec->sample_fmt;
    return DescribeBlocks(id);
}

// A decoder context of codecId, opened anew: its state is that of the start of a stream.
bool AudioConverter::Impl::OpenCodecContext() {
    codec.reset();
    const AVCodec* dec = avcodec_find_decoder(codecId);
    if (!dec) return false;
    codec.reset(avcodec_alloc_context3(dec));
    if (!codec) return false;
    codec->sample_rate = static_cast<int>(src.nSamplesPerSec);
    if (av_channel_layout_copy(&codec->ch_layout, &inLayout) < 0) return false;
    codec->block_align = src.nBlockAlign;
    codec->bits_per_coded_sample = src.wBitsPerSample;
    codec->bit_rate = static_cast<std::int64_t>(src.nAvgBytesPerSec) * 8;
    if (!codecExtraBytes.empty()) {
        codec->extradata = static_cast<std::uint8_t*>(
            av_mallocz(codecExtraBytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec->extradata) return false;
        std::memcpy(codec->extradata, codecExtraBytes.data(), codecExtraBytes.size());
        codec->extradata_size = static_cast<int>(codecExtraBytes.size());
    }
    codec->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(codec.get(), dec, nullptr) < 0) return false;
    // A reopened decoder must give what the first one gave.
    if (codec->sample_fmt == AV_SAMPLE_FMT_NONE || codec->ch_layout.nb_channels != inChannels ||
        codec->sample_rate != static_cast<int>(src.nSamplesPerSec) ||
        (inFmt != AV_SAMPLE_FMT_NONE && codec->sample_fmt != inFmt))
        return false;
    return true;
}

// The block size of the decoder's input, its frames, and how a restart settles the decoder.
bool AudioConverter::Impl::DescribeBlocks(AVCodecID id) {
    const ParametersPtr par(avcodec_parameters_alloc());
    if (!par) return false;
    int duration = 0;
    if (avcodec_parameters_from_context(par.get(), codec.get()) >= 0)
        duration = av_get_audio_frame_duration2(par.get(), src.nBlockAlign);
    blockBytes = src.nBlockAlign;
    blockFrames = duration > 0 ? static_cast<std::uint32_t>(duration) : 0;
    // Tiny blocks (one frame of mu-law, say) are gathered into packets of about 1024 frames.
    packetBlocks = blockFrames > 0 && blockFrames < 64 ? std::max(1u, 1024u / blockFrames) : 1;
    if (blockFrames == 0) packetBlocks = std::max(1u, 4096u / blockBytes);
    // How a restarted stream finds the decoder state a decode from the start has. Blocks that
    // each start afresh need nothing. Other codes carry state across blocks (GSM, G.726 and the
    // ADPCM variants without block headers predict each sample from the ones before, and never
    // settle exactly on a decode from elsewhere): they are decoded from the start of the data,
    // up to a bound on the decoding one jump may cost, and beyond it from a long run-in.
    const bool independentBlocks = (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) ||
                                   id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS ||
                                   id == AV_CODEC_ID_ADPCM_IMA_DK3 ||
                                   id == AV_CODEC_ID_ADPCM_IMA_DK4;
    if (!independentBlocks && blockFrames > 0) {
        decodeFromStart = true;
        const std::uint64_t frames = std::uint64_t{src.nSamplesPerSec} * kPreRollMs / 1000;
        preRollBlocks = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (frames + blockFrames - 1) / blockFrames));
    }
    return true;
}

bool AudioConverter::Impl::BuildResampler() {
    swr.reset();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SwrContext* made = nullptr;
        if (swr_alloc_set_opts2(&made, spreadMono ? &inLayout : &outLayout, outFmt,
                                static_cast<int>(dst.nSamplesPerSec), &inLayout, inFmt,
                                static_cast<int>(src.nSamplesPerSec), 0, nullptr) < 0)
            return false;
        swr.reset(made);
        if (resampling) {
            // Filtering in float: an integer path would let the soxr engine dither its output,
            // and dither makes a stream depend on how it was cut into blocks.
            av_opt_set_sample_fmt(swr.get(), "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
            if (attempt == 0) {
                av_opt_set_int(swr.get(), "resampler", SWR_ENGINE_SOXR, 0);
                av_opt_set_double(swr.get(), "precision", 20.0, 0);
            } else {
                av_opt_set_int(swr.get(), "resampler", SWR_ENGINE_SWR, 0);
                av_opt_set_int(swr.get(), "filter_size", 64, 0);
                av_opt_set_int(swr.get(), "phase_shift", 10, 0);
                av_opt_set_int(swr.get(), "linear_interp", 1, 0);
                av_opt_set_double(swr.get(), "cutoff", 0.97, 0);
            }
        }
        av_opt_set_int(swr.get(), "dither_method", SWR_DITHER_NONE, 0);

        // Mono becomes every channel of stereo at full level, and stereo becomes mono as the
        // mean of both; layouts the library cannot mix map channel to channel.
        const bool unknownLayouts =
            inLayout.order == AV_CHANNEL_ORDER_UNSPEC || outLayout.order == AV_CHANNEL_ORDER_UNSPEC;
        if (!spreadMono && inChannels != outChannels &&
            (unknownLayouts || (inChannels == 1 && outChannels == 2) ||
             (inChannels == 2 && outChannels == 1))) {
            std::vector<double> matrix(static_cast<std::size_t>(inChannels * outChannels), 0.0);
            for (int o = 0; o < outChannels; ++o)
                for (int i = 0; i < inChannels; ++i) {
                    double v = 0.0;
                    if (outChannels == 1)
                        v = 1.0 / inChannels;
                    else if (inChannels == 1)
                        v = 1.0;
                    else if (i == o)
                        v = 1.0;
                    matrix[static_cast<std::size_t>(o * inChannels + i)] = v;
                }
            if (swr_set_matrix(swr.get(), matrix.data(), inChannels) < 0) return false;
        }
        if (swr_init(swr.get()) >= 0) return true;
        swr.reset();
        if (!resampling) return false;
    }
    return false;
}

bool AudioConverter::Open(std::span<const std::uint8_t> sourceFormat,
                          const WAVEFORMATEX& destination, SampleOrder order) {
    Close();
    try {
        if (sourceFormat.size() < kWaveFormatHeadBytes) return false;
        auto impl = std::make_unique<Impl>();
        impl->bigEndian = order == SampleOrder::BigEndian;
        std::memcpy(&impl->src, sourceFormat.data(), kWaveFormatHeadBytes);
        impl->src.cbSize = 0;
        if (sourceFormat.size() >= sizeof(WAVEFORMATEX)) {
            std::uint16_t cb = Le16(sourceFormat.data() + kWaveFormatHeadBytes);
            if (cb > sourceFormat.size() - sizeof(WAVEFORMATEX)) return false;
            impl->src.cbSize = cb;
            impl->extra.assign(sourceFormat.begin() + sizeof(WAVEFORMATEX),
                               sourceFormat.begin() + sizeof(WAVEFORMATEX) + cb);
        }
        const WAVEFORMATEX& s = impl->src;
        if (s.nChannels == 0 || s.nSamplesPerSec == 0 || s.nSamplesPerSec > kMaxRate ||
            s.nBlockAlign == 0)
            return false;
        const WAVEFORMATEX& d = destination;
        if (d.wFormatTag != kWaveFormatPcm || d.nChannels == 0 || d.nChannels > kMaxChannels ||
            d.nSamplesPerSec == 0 || d.nSamplesPerSec > kMaxRate ||
            (d.wBitsPerSample != 8 && d.wBitsPerSample != 16 && d.wBitsPerSample != 24 &&
             d.wBitsPerSample != 32) ||
            d.nBlockAlign != d.nChannels * (d.wBitsPerSample / 8))
            return false;
        if (std::uint64_t(s.nSamplesPerSec) > kMaxRateRatio * d.nSamplesPerSec ||
            std::uint64_t(d.nSamplesPerSec) > kMaxRateRatio * s.nSamplesPerSec)
            return false;
        impl->dst = MakePcmFormat(d.nChannels, d.nSamplesPerSec, d.wBitsPerSample);
        impl->outChannels = d.nChannels;
        switch (d.wBitsPerSample) {
            case 8: impl->outFmt = AV_SAMPLE_FMT_U8; break;
            case 16: impl->outFmt = AV_SAMPLE_FMT_S16; break;
            default: impl->outFmt = AV_SAMPLE_FMT_S32; break;
        }
        impl->pack24 = d.wBitsPerSample == 24;
        av_channel_layout_default(&impl->outLayout, impl->outChannels);
        if (!impl->ChooseInput()) return false;
        // As many channels out as in keep the file's own layout: each channel maps to itself.
        if (impl->inChannels == impl->outChannels &&
            av_channel_layout_copy(&impl->outLayout, &impl->inLayout) < 0)
            return false;
        impl->spreadMono = impl->inChannels == 1 && impl->outChannels == 2;
        impl->resampling = s.nSamplesPerSec != d.nSamplesPerSec;
        const std::uint64_t g = std::gcd<std::uint64_t>(s.nSamplesPerSec, d.nSamplesPerSec);
        impl->gridIn = s.nSamplesPerSec / g;
        impl->gridOut = d.nSamplesPerSec / g;
        if (!impl->BuildResampler()) return false;
        impl_ = std::move(impl);
        return true;
    } catch (...) {
        Close();
        return false;
    }
}

void AudioConverter::Close() {
    impl_.reset();
    positioned_ = false;
}
bool AudioConverter::IsOpen() const { return impl_ != nullptr; }
std::uint32_t AudioConverter::SourceBlockBytes() const { return impl_ ? impl_->blockBytes : 0; }
std::uint32_t AudioConverter::SourceBlockFrames() const { return impl_ ? impl_->blockFrames : 0; }
const WAVEFORMATEX& AudioConverter::Destination() const { return impl_->dst; }
std::uint64_t AudioConverter::NextOutputFrame() const { return impl_ ? impl_->nextOut : 0; }
bool AudioConverter::Finished() const { return impl_ && impl_->finished; }

std::uint64_t AudioConverter::BufferedFrames() const {
    if (!impl_) return 0;
    return (impl_->fifo.size() - impl_->fifoHead) / impl_->OutFrameBytes();
}

std::uint64_t AudioConverter::Restart(std::uint64_t outputFrame) {
    Impl& m = *impl_;
    m.pending.clear();
    m.fifo.clear();
    m.fifoHead = 0;
    m.finished = false;
    // Not every decoder forgets its state on a flush: a restart opens it anew.
    if (m.codec && !m.OpenCodecContext()) {
        m.swr.reset();
        m.finished = true;  // nothing more will come out
        return 0;
    }
    // The resampler restarts on a frame where the input and output grids meet, a run-in
    // ahead of the wanted frame, so its phase is the one a conversion from the start has.
    std::uint64_t startIn = outputFrame;
    std::uint64_t startOut = outputFrame;
    if (m.resampling) {
        const std::uint64_t runIn =
            std::min<std::uint64_t>(outputFrame, m.dst.nSamplesPerSec / kRunInDivisor + 1);
        const std::uint64_t period = (outputFrame - runIn) / m.gridOut;
        startIn = period * m.gridIn;
        startOut = period * m.gridOut;
    }
    if (!m.BuildResampler()) {
        m.finished = true;  // nothing more will come out
        return 0;
    }
    std::uint64_t block = 0;
    if (m.blockFrames > 0) {
        const std::uint64_t index = startIn / m.blockFrames;
        const std::uint64_t reach = kExactRestartSeconds * std::uint64_t{m.src.nSamplesPerSec};
        if (!m.decodeFromStart || startIn > reach)
            block = (index - std::min<std::uint64_t>(index, m.preRollBlocks)) * m.blockFrames;
    }
    m.skipIn = startIn - block;
    m.dropOut = outputFrame - startOut;
    m.nextOut = outputFrame;
    return block;
}

bool AudioConverter::Impl::Emit(const std::uint8_t* data, int frames) {
    const std::size_t sampleBytes = static_cast<std::size_t>(av_get_bytes_per_sample(outFmt));
    const std::size_t channels = static_cast<std::size_t>(ResampledChannels());
    const std::size_t inFrameBytes = sampleBytes * channels;
    std::uint64_t n = static_cast<std::uint64_t>(frames);
    if (dropOut) {
        const std::uint64_t d = std::min(dropOut, n);
        dropOut -= d;
        data += d * inFrameBytes;
        n -= d;
    }
    if (n == 0) return true;
    if (fifoHead > 0 && fifoHead * 2 > fifo.size()) {
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifoHead));
        fifoHead = 0;
    }
    const std::size_t at = fifo.size();
    fifo.resize(at + n * OutFrameBytes());
    std::uint8_t* out = fifo.data() + at;
    if (!pack24 && !spreadMono) {
        std::memcpy(out, data, n * inFrameBytes);
        return true;
    }
    // 24-bit output keeps the upper three bytes of each 32-bit sample.
    const std::size_t skip = pack24 ? 1 : 0;
    const std::size_t outSampleBytes = sampleBytes - skip;
    const std::size_t copies = spreadMono ? static_cast<std::size_t>(outChannels) : 1;
    const std::size_t samples = n * channels;
    switch (outSampleBytes) {
        case 1: CopySamples<1>(out, data, samples, sampleBytes, skip, copies); break;
        case 2: CopySamples<2>(out, data, samples, sampleBytes, skip, copies); break;
        case 3: CopySamples<3>(out, data, samples, sampleBytes, skip, copies); break;
        default: CopySamples<4>(out, data, samples, sampleBytes, skip, copies); break;
    }
    return true;
}

// Each sample of the first inChannels of a frame, of containerBytes (the block alignment over
// the file's channels), becomes the top bytes of a native sample of widenBytes, its padding bits
// cleared.
void AudioConverter::Impl::Widen(const std::uint8_t* in, std::size_t frames,
                                 std::uint8_t* out) const {
    const std::size_t cb = blockBytes / static_cast<std::uint32_t>(fileChannels);
    const std::size_t wb = widenBytes;
    const std::uint64_t mask = validMask;
    const std::size_t channels = static_cast<std::size_t>(inChannels);
    for (std::size_t f = 0; f < frames; ++f, in += blockBytes) {
        const std::uint8_t* sample = in;
        for (std::size_t c = 0; c < channels; ++c, sample += cb, out += wb) {
            std::uint64_t v = 0;  // the sample, most significant byte first
            for (std::size_t b = 0; b < cb; ++b) v = v << 8 | sample[bigEndian ? b : cb - 1 - b];
            v <<= 8 * (wb - cb);
            v &= mask;
            for (std::size_t b = 0; b < wb; ++b) out[b] = std::uint8_t(v >> (8 * b));
        }
    }
}

bool AudioConverter::Impl::Resample(const std::uint8_t* const* planes, int frames, bool planar,
                                    int sampleBytes) {
    const std::uint8_t* ptrs[kMaxChannels];
    const int planeCount = planar ? inChannels : 1;
    const std::size_t frameStride =
        static_cast<std::size_t>(sampleBytes) * (planar ? 1 : static_cast<std::size_t>(inChannels));
    std::uint64_t offset = 0;
    if (skipIn) {
        offset = std::min<std::uint64_t>(skipIn, static_cast<std::uint64_t>(frames));
        skipIn -= offset;
    }
    const std::size_t outSampleBytes = static_cast<std::size_t>(av_get_bytes_per_sample(outFmt));
    for (std::uint64_t done = offset; done < static_cast<std::uint64_t>(frames);) {
        const int n = static_cast<int>(
            std::min<std::uint64_t>(kResampleSlice, static_cast<std::uint64_t>(frames) - done));
        for (int p = 0; p < planeCount; ++p) ptrs[p] = planes[p] + done * frameStride;
        const int cap = swr_get_out_samples(swr.get(), n);
        if (cap < 0) return false;
        resampled.resize(static_cast<std::size_t>(cap) * outSampleBytes *
                             static_cast<std::size_t>(ResampledChannels()) +
                         64);
        std::uint8_t* outPtr = resampled.data();
        const int got = swr_convert(swr.get(), &outPtr, cap, ptrs, n);
        if (got < 0) return false;
        if (!Emit(resampled.data(), got)) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool AudioConverter::Impl::FeedSilence(std::uint64_t frames) {
    const bool planar = av_sample_fmt_is_planar(inFmt);
    const int sampleBytes = av_get_bytes_per_sample(inFmt);
    const std::size_t bytes = static_cast<std::size_t>(frames) *
                              static_cast<std::size_t>(sampleBytes) *
                              (planar ? 1 : static_cast<std::size_t>(inChannels));
    silence.assign(bytes, inFmt == AV_SAMPLE_FMT_U8 || inFmt == AV_SAMPLE_FMT_U8P ? 0x80 : 0);
    const std::uint8_t* planes[kMaxChannels];
    for (int p = 0; p < kMaxChannels; ++p) planes[p] = silence.data();
    return Resample(planes, static_cast<int>(frames), planar, sampleBytes);
}

bool AudioConverter::Impl::DecodePacket(const std::uint8_t* data, std::size_t bytes, bool last) {
    packetBuf.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(packetBuf.data(), data, bytes);
    std::memset(packetBuf.data() + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = packetBuf.data();
    packet->size = static_cast<int>(bytes);
    int ret = avcodec_send_packet(codec.get(), packet.get());
    packet->data = nullptr;
    packet->size = 0;
    // A block the decoder refuses becomes silence of its length, so later frames keep their
    // positions; a refused final fragment is dropped.
    if (ret == AVERROR_INVALIDDATA) {
        if (last || blockFrames == 0) return true;
        return FeedSilence(static_cast<std::uint64_t>(blockFrames) * (bytes / blockBytes));
    }
    if (ret < 0) return false;
    for (;;) {
        ret = avcodec_receive_frame(codec.get(), frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret == AVERROR_INVALIDDATA) {
            if (last || blockFrames == 0) return true;
            return FeedSilence(static_cast<std::uint64_t>(blockFrames) * (bytes / blockBytes));
        }
        if (ret < 0) return false;
        if (frame->format != inFmt || frame->ch_layout.nb_channels != inChannels) {
            av_frame_unref(frame.get());
            return false;
        }
        const bool ok = Resample(frame->extended_data, frame->nb_samples,
                                 av_sample_fmt_is_planar(inFmt), av_get_bytes_per_sample(inFmt));
        av_frame_unref(frame.get());
        if (!ok) return false;
    }
}

bool AudioConverter::Impl::ProcessChunk(const std::uint8_t* data, std::size_t bytes) {
    if (bytes == 0) return true;
    switch (input) {
        case Input::Packed: {
            const std::uint8_t* planes[1] = {data};
            return Resample(planes, static_cast<int>(bytes / blockBytes), false,
                            av_get_bytes_per_sample(inFmt));
        }
        case Input::Pcm24: {
            // Widened a slice at a time: each 24-bit sample becomes the top of a 32-bit one.
            const std::size_t frameBytes = blockBytes;
            const std::size_t sliceFrames = kResampleSlice;
            for (std::size_t at = 0; at < bytes; at += sliceFrames * frameBytes) {
                const std::size_t n = std::min(sliceFrames, (bytes - at) / frameBytes);
                const std::size_t samples = n * static_cast<std::size_t>(inChannels);
                unpacked.resize(samples * 4);
                const std::uint8_t* in = data + at;
                std::uint8_t* out = unpacked.data();
                // Four bytes are loaded per sample on this little-endian host (the fourth
                // belongs to the next sample and is shifted out), except for the last sample,
                // which may end the buffer.
                std::size_t i = 0;
                for (; i + 1 < samples; ++i, in += 3, out += 4) {
                    std::uint32_t v;
                    std::memcpy(&v, in, 4);
                    v <<= 8;
                    std::memcpy(out, &v, 4);
                }
                for (; i < samples; ++i, in += 3, out += 4) {
                    out[0] = 0;
                    out[1] = in[0];
                    out[2] = in[1];
                    out[3] = in[2];
                }
                const std::uint8_t* planes[1] = {unpacked.data()};
                if (!Resample(planes, static_cast<int>(n), false, 4)) return false;
            }
            return true;
        }
        case Input::Widen: {
            const std::size_t frameBytes = blockBytes;
            const std::size_t outFrameBytes =
                std::size_t{widenBytes} * static_cast<std::size_t>(inChannels);
            for (std::size_t at = 0; at < bytes; at += std::size_t{kResampleSlice} * frameBytes) {
                const std::size_t n =
                    std::min<std::size_t>(kResampleSlice, (bytes - at) / frameBytes);
                unpacked.resize(n * outFrameBytes);
                Widen(data + at, n, unpacked.data());
                const std::uint8_t* planes[1] = {unpacked.data()};
                if (!Resample(planes, static_cast<int>(n), false, static_cast<int>(widenBytes)))
                    return false;
            }
            return true;
        }
        case Input::Codec: {
            const std::size_t packetBytes = static_cast<std::size_t>(blockBytes) * packetBlocks;
            for (std::size_t at = 0; at < bytes; at += packetBytes)
                if (!DecodePacket(data + at, std::min(packetBytes, bytes - at), false))
                    return false;
            return true;
        }
    }
    return false;
}

bool AudioConverter::Convert(std::span<const std::uint8_t> source) {
    if (!impl_ || impl_->finished) return false;
    Impl& m = *impl_;
    try {
        const std::size_t unit = m.blockBytes;
        std::size_t pos = 0;
        if (!m.pending.empty()) {
            const std::size_t take = std::min(unit - m.pending.size(), source.size());
            m.pending.insert(m.pending.end(), source.begin(), source.begin() + take);
            pos = take;
            if (m.pending.size() < unit) return true;
            std::vector<std::uint8_t> block;
            block.swap(m.pending);
            if (!m.ProcessChunk(block.data(), block.size())) return false;
        }
        const std::size_t whole = (source.size() - pos) / unit * unit;
        if (!m.ProcessChunk(source.data() + pos, whole)) return false;
        pos += whole;
        m.pending.assign(source.begin() + pos, source.end());
        return true;
    } catch (...) {
        return false;
    }
}

bool AudioConverter::Finish() {
    if (!impl_) return false;
    Impl& m = *impl_;
    if (m.finished) return true;
    m.finished = true;
    try {
        if (m.input == Input::Codec) {
            // A short last block may still decode; then the decoder gives up what it holds.
            if (!m.pending.empty()) m.DecodePacket(m.pending.data(), m.pending.size(), true);
            m.pending.clear();
            if (avcodec_send_packet(m.codec.get(), nullptr) >= 0) {
                while (avcodec_receive_frame(m.codec.get(), m.frame.get()) >= 0) {
                    m.Resample(m.frame->extended_data, m.frame->nb_samples,
                               av_sample_fmt_is_planar(m.inFmt), av_get_bytes_per_sample(m.inFmt));
                    av_frame_unref(m.frame.get());
                }
            }
        }
        m.pending.clear();
        const std::size_t outSampleBytes =
            static_cast<std::size_t>(av_get_bytes_per_sample(m.outFmt));
        for (;;) {
            const int cap = swr_get_out_samples(m.swr.get(), 0);
            if (cap <= 0) break;
            m.resampled.resize(static_cast<std::size_t>(cap) * outSampleBytes *
                                   static_cast<std::size_t>(m.ResampledChannels()) +
                               64);
            std::uint8_t* outPtr = m.resampled.data();
            const int got = swr_convert(m.swr.get(), &outPtr, cap, nullptr, 0);
            if (got <= 0) break;
            if (!m.Emit(m.resampled.data(), got)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t AudioConverter::Take(std::span<std::uint8_t> out) {
    if (!impl_) return 0;
    Impl& m = *impl_;
    const std::uint32_t fb = m.OutFrameBytes();
    const std::uint64_t n = std::min<std::uint64_t>(out.size() / fb, BufferedFrames());
    if (n == 0) return 0;
    std::memcpy(out.data(), m.fifo.data() + m.fifoHead, n * fb);
    m.fifoHead += n * fb;
    m.nextOut += n;
    if (m.fifoHead == m.fifo.size()) {
        m.fifo.clear();
        m.fifoHead = 0;
    }
    return n;
}

std::uint64_t AudioConverter::Drop(std::uint64_t frames) {
    if (!impl_) return 0;
    Impl& m = *impl_;
    const std::uint64_t n = std::min(frames, BufferedFrames());
    m.fifoHead += n * m.OutFrameBytes();
    m.nextOut += n;
    if (m.fifoHead == m.fifo.size()) {
        m.fifo.clear();
        m.fifoHead = 0;
    }
    return n;
}

AudioConverter::DeliverResult AudioConverter::Deliver(std::uint64_t firstFrame,
                                                      std::span<std::uint8_t> out, Source& source,
                                                      std::vector<std::uint8_t>& readBuffer) {
    if (!impl_) return DeliverResult::ConvertFailed;
    Impl& m = *impl_;
    const std::uint32_t fb = m.OutFrameBytes();
    const std::uint64_t frames = out.size() / fb;
    // Decoding forward is cheaper than a restart for gaps of up to a second.
    const std::uint64_t ahead = m.dst.nSamplesPerSec;
    if (!positioned_ || firstFrame < m.nextOut || firstFrame - m.nextOut > ahead) {
        positioned_ = false;
        const std::uint64_t sourceFrame = Restart(firstFrame);
        if (!m.swr) return DeliverResult::ConvertFailed;
        if (!source.SeekToFrame(sourceFrame)) return DeliverResult::ReadFailed;
        positioned_ = true;
    }
    const std::uint64_t inRate = m.src.nSamplesPerSec;
    const std::uint64_t outRate = m.dst.nSamplesPerSec;
    const std::uint64_t blockFrames = m.blockFrames;
    for (;;) {
        if (m.nextOut < firstFrame) Drop(firstFrame - m.nextOut);
        const std::uint64_t buffered = m.nextOut < firstFrame ? 0 : BufferedFrames();
        if (buffered >= frames || m.finished) break;
        // Source frames for what is missing, with a margin for the resampler's delay.
        std::uint64_t needIn =
            ((frames - buffered) + (firstFrame - std::min(firstFrame, m.nextOut)) + m.dropOut) *
                inRate / outRate +
            1;
        if (m.resampling) needIn += 256 + inRate / 100;
        needIn += m.skipIn;
        std::uint64_t bytes;
        if (blockFrames > 0)
            bytes = (needIn + blockFrames - 1) / blockFrames * m.blockBytes;
        else
            bytes = std::max<std::uint64_t>(m.blockBytes, 4096) * 4;
        if (bytes > m.pending.size()) bytes -= m.pending.size() / m.blockBytes * m.blockBytes;
        // Reads are bounded, so one chunk never holds more frames than an int counts.
        bytes = std::min<std::uint64_t>(
            bytes, std::max<std::uint64_t>(kMaxReadBytes / m.blockBytes, 1) * m.blockBytes);
        bytes = std::max<std::uint64_t>(bytes, m.blockBytes);
        if (readBuffer.size() < bytes) readBuffer.resize(bytes);
        const std::int64_t got = source.Read({readBuffer.data(), static_cast<std::size_t>(bytes)});
        if (got < 0) {
            positioned_ = false;
            return DeliverResult::ReadFailed;
        }
        const bool ok =
            got == 0 ? Finish() : Convert({readBuffer.data(), static_cast<std::size_t>(got)});
        if (!ok) {
            positioned_ = false;
            return DeliverResult::ConvertFailed;
        }
    }
    std::uint64_t taken = 0;
    if (m.nextOut == firstFrame) taken = Take(out);
    std::memset(out.data() + taken * fb, m.outFmt == AV_SAMPLE_FMT_U8 ? 0x80 : 0,
                out.size() - taken * fb);
    // Frames handed out as silence past the end still count as delivered.
    if (taken < frames && m.finished && m.nextOut == firstFrame + taken)
        m.nextOut += frames - taken;
    return DeliverResult::Ok;
}

}  // namespace platform
