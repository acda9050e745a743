// The way from reader audio to the output format.
#include "video/ReaderAudioShaper.h"

#include "core/ResultCodes.h"
#include "video/StereoWidening.h"

namespace zm {

namespace {
constexpr int kHalfRate = 22050;
constexpr int kFullRate = 44100;
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 1'000'000;
}  // namespace

bool PcmFormat::Valid() const noexcept {
    const bool width = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 ||
                       bitsPerSample == 32;
    return width && channels > 0 && channels <= kMaxChannels && sampleRate > 0 &&
           sampleRate <= kMaxSampleRate;
}

struct ReaderAudioShaper::Converter {};

ReaderAudioShaper::ReaderAudioShaper() noexcept = default;
ReaderAudioShaper::~ReaderAudioShaper() = default;

void ReaderAudioShaper::Close() noexcept {
    converter_.reset();
    mode_ = Mode::None;
}

HRESULT ReaderAudioShaper::Open(const PcmFormat& reader, const PcmFormat& output) noexcept {
    Close();
    if (!reader.Valid() || !output.Valid()) return MEDIA_E_AUDIOCONVERT;
    reader_ = reader;
    output_ = output;
    const bool pcm16Stereo = reader.bitsPerSample == 16 && output.bitsPerSample == 16 &&
                             output.channels == 2 && reader.channels <= 2;
    const bool sameRate = reader.sampleRate == output.sampleRate;
    const bool doubled = reader.sampleRate == kHalfRate && output.sampleRate == kFullRate;
    if (reader == output) {
        mode_ = Mode::AsIs;
    } else if (pcm16Stereo && reader.channels == 1 && sameRate) {
        mode_ = Mode::Widen;
    } else if (pcm16Stereo && reader.channels == 2 && doubled) {
        mode_ = Mode::Double;
    } else if (pcm16Stereo && reader.channels == 1 && doubled) {
        mode_ = Mode::WidenDouble;
    } else {
        return MEDIA_E_AUDIOCONVERT;
    }
    return S_OK;
}

HRESULT ReaderAudioShaper::Shape(TaskBlock in, TaskBlock* out) noexcept {
    switch (mode_) {
        case Mode::None:
            return MEDIA_E_AUDIOCONVERT;
        case Mode::AsIs: {
            // Whole frames only: a trailing partial frame would shift the channels after it.
            const std::size_t align = std::size_t(output_.BlockAlign());
            in.Truncate(in.size() - in.size() % align);
            *out = std::move(in);
            return S_OK;
        }
        case Mode::Widen:
            return WidenMonoToStereo(in, out) ? S_OK : MEDIA_E_OUTOFMEMORY;
        case Mode::Double:
            return DoubleStereoRate(in, out) ? S_OK : MEDIA_E_OUTOFMEMORY;
        case Mode::WidenDouble: {
            TaskBlock stereo;
            if (!WidenMonoToStereo(in, &stereo)) return MEDIA_E_OUTOFMEMORY;
            return DoubleStereoRate(stereo, out) ? S_OK : MEDIA_E_OUTOFMEMORY;
        }
        case Mode::Convert:
            return MEDIA_E_AUDIOCONVERT;
    }
    return MEDIA_E_AUDIOCONVERT;
}

}  // namespace zm
