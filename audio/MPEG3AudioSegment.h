// The MPEG Layer-3 audio segment: one MP3 file placed in a project. It decodes its file and
// delivers audio for any span exactly as the WAV segment does.
#pragma once

#include <cstdint>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "audio/AudioItem.h"
#include "audio/AudioSpanRenderer.h"
#include "core/MediaContracts.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/Mp3Decoder.h"
#include "platform/audio/WaveFormat.h"
#include "runtime/Object.h"
#include "samples/SampleSource.h"

namespace zm {

class CMPEG3AudioSegment final
    : public com::Object<
          CMPEG3AudioSegment, com::Impl<IZorvanDragObject, MediaDragObjectImpl<CMPEG3AudioSegment>>,
          com::Impl<SharedMediaObject, AudioItemImpl<&IID_IMPEG3AudioSegment,
                                                     &CLSID_MPEG3AudioSegment, SharedMediaObject>>,
          IMediaSampleSource, IMPEG3AudioSegment, com::DispatchVia<IMPEG3AudioSegment>,
          IConnectionPointContainer> {
public:
    // IMediaSampleSource
    ZM_DECL_IMediaSampleSource()

        private :
        // The converter's source: decoded float frames, positioned by frame.
        class DecodedSource final : public platform::AudioConverter::Source {
    public:
        explicit DecodedSource(platform::Mp3Decoder& d) : d_(d) {}
        bool SeekToFrame(std::uint64_t frame) override { return d_.Seek(frame); }
        std::int64_t Read(std::span<std::uint8_t> buffer) override {
            const std::int64_t frames = d_.Read(buffer);
            return frames < 0 ? -1 : frames * d_.Format().nBlockAlign;
        }

    private:
        platform::Mp3Decoder& d_;
    };

    PcmFormat outputAudio_;
    // Render state: the open decoder, the conversion to the output format, buffers and atom.
    platform::WAVEFORMATEX outputFormat_{};
    platform::Mp3Decoder decoder_;
    platform::AudioConverter conversionStream_;
    AudioSpanRenderer renderer_;
    DecodedSource source_{decoder_};
};

}  // namespace zm
