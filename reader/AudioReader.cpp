// Decoded audio converted to interleaved 16-bit PCM and trimmed to seek positions.
#include "reader/AudioReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "reader/ReaderCodes.h"
#include "runtime/Result.h"

namespace reader {

namespace {
constexpr int kBytesPerSample = 2;
// A decoded frame longer than this many samples is refused as damaged.
constexpr int kMaxFrameSamples = 1 << 20;
// Frames decoded before a seek position. An output frame depends on the one before it
// (overlapped transforms) and, for layer-3 audio, on bytes of up to several frames before
// (the bit reservoir); eight frames cover both at every bit rate.
constexpr int kPrerollFrames = 8;
// The frame length assumed for a codec whose frames vary (the longest common block).
constexpr int kTypicalFrameSamples = 2048;
// No codec needs more; a larger figure from a damaged header is not believed.
constexpr double kMaxPrerollSeconds = 1.0;
}  // namespace

double AudioReader::PrerollOf(const AVCodecParameters* par) noexcept {
    // PCM samples are what the file holds, with no decoder state.
    if (par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
        return 0.0;
    const int frame = par->frame_size > 0 ? par->frame_size : kTypicalFrameSamples;
    const double samples = std::max(static_cast<double>(par->seek_preroll),
                                    static_cast<double>(kPrerollFrames) * frame);
    return std::min(samples / par->sample_rate, kMaxPrerollSeconds);
}

int AudioReader::Open(const std::string& path, FormatPtr* probe, const AVFormatContext* shared,
                      int index, double origin, std::shared_ptr<PacketHub> hub) noexcept {
    const AVFormatContext* fmt = probe && *probe ? probe->get() : shared;
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    const int channels = par->ch_layout.nb_channels;
    if (channels <= 0 || channels > kMaxChannels || par->sample_rate <= 0 ||
        par->sample_rate > kMaxRate)
        return AVERROR_INVALIDDATA;
    frame_.reset(av_frame_alloc());
    if (!frame_) return AVERROR(ENOMEM);
    const int r = TimedStream::Open(path, probe, shared, index, origin, std::move(hub));
    if (r < 0) return r;
    channels_ = channels;
    rate_ = par->sample_rate;
    preroll_ = PrerollOf(par);
    const AVStream* st = fmt->streams[index];
    if (fmt->iformat && std::strstr(fmt->iformat->name, "mp4") && st->duration > 0 &&
        st->duration != AV_NOPTS_VALUE) {
        const std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        end_ = static_cast<double>(first + st->duration) * av_q2d(st->time_base) - origin;
    }
    return 0;
}

double AudioReader::FrameDuration(const AVFrame* frame) const noexcept {
    return frame->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / frame->sample_rate
                                  : 0.0;
}

void AudioReader::OnRestart() noexcept {
    anchored_ = false;
    samplesOut_ = 0;
    flushed_ = false;
    pastEnd_ = false;
    if (resampler_) {
        // Samples held back by the resampler belong before the new position.
        resampler_.reset();
        inFormat_ = -1;
    }
}

HRESULT AudioReader::PrepareResampler(const AVFrame* frame) noexcept {
    if (resampler_ && frame->format == inFormat_ && frame->sample_rate == inRate_ &&
        av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0)
        return S_OK;
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(
            &in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels_);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return E_OUTOFMEMORY;
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    SwrContext* s = nullptr;
    int r = swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                nullptr);
    ResamplerPtr owned(s);
    if (r >= 0) r = swr_init(s);
    av_channel_layout_uninit(&out);
    if (r < 0) {
        av_channel_layout_uninit(&in);
        return READER_E_DECODE;
    }
    av_channel_layout_uninit(&inLayout_);
    inLayout_ = in;
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    resampler_ = std::move(owned);
    return S_OK;
}

HRESULT AudioReader::Read(void** data, LONG* size, double* start, double* end) noexcept {
    const int frameBytes = channels_ * kBytesPerSample;
    if (pastEnd_) return READER_E_ENDOFSTREAM;
    for (;;) {
        TimedFrame times;
        const DecodeResult r = NextTimed(frame_.get(), &times);
        if (r == DecodeResult::Later) return READER_E_NOSAMPLE;
        if (r == DecodeResult::Failed) return READER_E_DECODE;
        if (r == DecodeResult::Ended) {
            // What the resampler still holds (only when the rate changed) is the last block.
            if (flushed_ || !resampler_ || swr_get_delay(resampler_.get(), rate_) <= 0)
                return READER_E_ENDOFSTREAM;
            flushed_ = true;
            const int count = swr_get_out_samples(resampler_.get(), 0);
            if (count <= 0 || count > kMaxFrameSamples) return READER_E_ENDOFSTREAM;
            auto* block = static_cast<std::uint8_t*>(
                CoTaskMemAlloc(static_cast<std::size_t>(count) * frameBytes));
            if (!block) return E_OUTOFMEMORY;
            const int got = swr_convert(resampler_.get(), &block, count, nullptr, 0);
            if (got <= 0) {
                CoTaskMemFree(block);
                return READER_E_ENDOFSTREAM;
            }
            return Deliver(block, got, 0, 0.0, data, size, start, end);
        }
        AVFrame* f = frame_.get();
        if (f->nb_samples <= 0 || f->nb_samples > kMaxFrameSamples || f->sample_rate <= 0)
            continue;  // nothing usable in this frame
        RETURN_IF_FAILED(PrepareResampler(f));
        const int count = swr_get_out_samples(resampler_.get(), f->nb_samples);
        if (count <= 0) continue;
        if (count > kMaxFrameSamples) return READER_E_DECODE;
        auto* block = static_cast<std::uint8_t*>(
            CoTaskMemAlloc(static_cast<std::size_t>(count) * frameBytes));
        if (!block) return E_OUTOFMEMORY;
        const int got =
            swr_convert(resampler_.get(), &block, count,
                        const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        if (got <= 0) {
            CoTaskMemFree(block);
            if (got < 0) return READER_E_DECODE;
            continue;
        }
        // The first sample given out is the one that covers the seek position.
        const double skipped = std::floor(times.skip * rate_ + 1e-6);
        const int skip = skipped >= got ? got : static_cast<int>(skipped);
        if (skip >= got) {
            CoTaskMemFree(block);
            continue;
        }
        return Deliver(block, got, skip, times.start, data, size, start, end);
    }
}

HRESULT AudioReader::Deliver(std::uint8_t* block, int samples, int skipSamples, double frameStart,
                             void** data, LONG* size, double* start, double* end) noexcept {
    const int frameBytes = channels_ * kBytesPerSample;
    int kept = samples - skipSamples;
    if (skipSamples > 0)
        std::memmove(block, block + static_cast<std::size_t>(skipSamples) * frameBytes,
                     static_cast<std::size_t>(kept) * frameBytes);
    if (!anchored_) {
        anchored_ = true;
        anchor_ = frameStart + static_cast<double>(skipSamples) / rate_;
        samplesOut_ = 0;
    }
    *start = anchor_ + static_cast<double>(samplesOut_) / rate_;
    // Nothing past the container's end of the stream.
    const double room = std::floor((end_ - *start) * rate_ + 0.5);
    if (room < kept) {
        pastEnd_ = true;
        if (room <= 0) {
            CoTaskMemFree(block);
            return READER_E_ENDOFSTREAM;
        }
        kept = static_cast<int>(room);
    }
    samplesOut_ += kept;
    *end = anchor_ + static_cast<double>(samplesOut_) / rate_;
    *data = block;
    *size = static_cast<LONG>(static_cast<long long>(kept) * frameBytes);
    return S_OK;
}

}  // namespace reader
