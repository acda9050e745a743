// The way from reader audio to the output format.
#include "video/ReaderAudioShaper.h"

#include <cstring>

#include "core/ResultCodes.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/WaveFormat.h"
#include "video/StereoWidening.h"

namespace zm {

// Opening picks one of three ways from the two formats: pass blocks through, widen mono to stereo,
// or run the platform's converter. Later calls act on the mode that was picked. Blocks go in one
// at a time and come out as whole output frames. In converter mode some frames may stay behind
// between blocks, so the caller has to flush after the last block to get the tail. A failed open
// leaves the object closed.
struct ReaderAudioShaper::Converter {
    platform::AudioConverter converter;
};

ReaderAudioShaper::ReaderAudioShaper() noexcept = default;
// Defined here because the smart pointer to Converter needs the complete type to delete it, and
// only this file has it.
ReaderAudioShaper::~ReaderAudioShaper() = default;

void ReaderAudioShaper::Close() noexcept {
    converter_.reset();
    mode_ = Mode::None;
}

HRESULT ReaderAudioShaper::Open(const PcmFormat& reader, const PcmFormat& output) noexcept {
    // Closing first means that any failure below leaves mode_ at None, so Shape refuses blocks
    // instead of using an earlier stream's converter.
    Close();
    if (!reader.Valid() || !output.Valid()) return MEDIA_E_AUDIOCONVERT;
    reader_ = reader;
    output_ = output;
    const bool pcm16Stereo = reader.bitsPerSample == 16 && output.bitsPerSample == 16 &&
                             output.channels == 2 && reader.channels <= 2;
    const bool sameRate = reader.sampleRate == output.sampleRate;
    if (reader == output) {
        mode_ = Mode::AsIs;
    } else if (pcm16Stereo && reader.channels == 1 && sameRate) {
        // Mono to stereo at 44100 Hz on both sides lands here; with 48000 Hz on one side the
        // converter takes it.
        mode_ = Mode::Widen;
    } else {
        // Any other rate (22050 Hz too: repeating frames to double it would add an image of
        // the whole band), channel count or width: the platform's converter, one stream for
        // the whole pass.
        try {
            auto converter = std::make_unique<Converter>();
            const platform::WAVEFORMATEX source = reader.ToRecord();
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&source);
            if (!converter->converter.Open({bytes, sizeof source}, output.ToRecord()))
                return MEDIA_E_AUDIOCONVERT;
            // The members change only once the converter has opened. Shape and Flush dereference
            // converter_ without a test, relying on it being set whenever mode_ is Convert.
            converter_ = std::move(converter);
            mode_ = Mode::Convert;
        } catch (...) {
            return MEDIA_E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

namespace {
// Moves every whole frame the converter holds into a new block.
HRESULT TakeConverted(platform::AudioConverter& c, std::size_t align, TaskBlock* out) {
    const std::uint64_t frames = c.BufferedFrames();
    TaskBlock block = TaskBlock::Allocate(std::size_t(frames) * align);
    if (block.empty()) return MEDIA_E_OUTOFMEMORY;
    if (frames > 0) {
        const std::uint64_t taken = c.Take({block.data(), block.size()});
        // Cut to the frames really delivered, so no unwritten bytes reach the caller.
        block.Truncate(std::size_t(taken) * align);
    }
    *out = std::move(block);
    return S_OK;
}
}  // namespace

HRESULT ReaderAudioShaper::Flush(TaskBlock* out) noexcept {
    *out = TaskBlock();
    if (mode_ != Mode::Convert) return S_OK;
    try {
        platform::AudioConverter& c = converter_->converter;
        // Finish comes before the buffered frames are counted, so what it releases is part of the
        // last block.
        if (!c.Finish()) return MEDIA_E_AUDIOCONVERT;
        return TakeConverted(c, std::size_t(output_.BlockAlign()), out);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT ReaderAudioShaper::Shape(TaskBlock in, TaskBlock* out) noexcept {
    switch (mode_) {
        case Mode::None: return MEDIA_E_AUDIOCONVERT;
        case Mode::AsIs: {
            // Whole frames only: a trailing partial frame would shift the channels after it.
            const std::size_t align = std::size_t(output_.BlockAlign());
            // With 4-byte frames, 4098 bytes leave a remainder of 2 and are cut to 4096.
            in.Truncate(in.size() - in.size() % align);
            *out = std::move(in);
            return S_OK;
        }
        case Mode::Widen: return WidenMonoToStereo(in, out) ? S_OK : MEDIA_E_OUTOFMEMORY;
        case Mode::Convert:
            try {
                platform::AudioConverter& c = converter_->converter;
                if (!c.Convert({in.data(), in.size()})) return MEDIA_E_AUDIOCONVERT;
                const std::size_t align = std::size_t(output_.BlockAlign());
                return TakeConverted(c, align, out);
            } catch (...) {
                return MEDIA_E_OUTOFMEMORY;
            }
    }
    return MEDIA_E_AUDIOCONVERT;
}

}  // namespace zm
