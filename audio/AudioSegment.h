// The WAV audio segment: one RIFF/WAVE file placed in a project, delivering its audio for any
// span in the PCM format the host asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "audio/AudioItem.h"
#include "audio/AudioSpanRenderer.h"
#include "core/MediaContracts.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/RiffReader.h"
#include "platform/audio/WaveFormat.h"
#include "runtime/Object.h"
#include "samples/SampleSource.h"

namespace zm {

class CAudioSegment final
    : public com::Object<
          CAudioSegment, com::Impl<IZorvanDragObject, MediaDragObjectImpl<CAudioSegment>>,
          com::Impl<SharedMediaObject,
                    AudioItemImpl<&IID_IAudioSegment, &CLSID_AudioSegment, SharedMediaObject>>,
          IMediaSampleSource, IAudioSegment, com::FromLib<ITrimMedia, &LIBID_ZorvanSharedLib>,
          com::DispatchVia<IAudioSegment>, IConnectionPointContainer> {
public:
    // IMediaSampleSource
    ZM_DECL_IMediaSampleSource()

        // ITrimMedia
        HRESULT GetTrimPoints(double* trimIn, double* trimOut) noexcept override;

private:
    // The converter's source: the bytes of the `data` chunk, never those of later chunks.
    class DataSource final : public platform::AudioConverter::Source {
    public:
        explicit DataSource(CAudioSegment& s) : s_(s) {}
        bool SeekToFrame(std::uint64_t frame) override;
        std::int64_t Read(std::span<std::uint8_t> buffer) override;

    private:
        CAudioSegment& s_;
        std::uint64_t pos_ = 0;  // offset inside the data chunk
    };

    HRESULT OpenWave() noexcept;
    void CloseWave() noexcept;

    const double trimIn_ = 0.0;
    const double trimOut_ = 1.0;
    platform::WAVEFORMATEX outputFormat_{};
    std::vector<std::uint8_t> fileFormat_;  // the record and its extra bytes
    platform::RiffReader waveFile_;
    platform::RiffChunk dataChunk_;
    platform::RiffChunk riffChunk_;
    platform::AudioConverter conversionStream_;
    AudioSpanRenderer renderer_;
    DataSource source_{*this};
    bool renderBegun_ = false;
    PcmFormat outputAudio_;
};

}  // namespace zm
