// The audio atom: one block of interleaved PCM with its format and duration. Its buffer is a
// whole number of frames (see AudioBlock.h).
#pragma once

#include <cstdint>

#include "ZorvanMedia.h"
#include "core/TaskBlock.h"
#include "platform/audio/WaveFormat.h"
#include "runtime/Object.h"

namespace zm {

class CMediaAtomAudio final : public com::Object<CMediaAtomAudio, IMediaAtom, IMediaAtomAudio,
                                                 com::DispatchVia<IMediaAtomAudio>> {
public:
    CMediaAtomAudio() noexcept;

    // IMediaAtom
    HRESULT GetMediaAtomType(GUID* type) noexcept override;
    HRESULT CopySample(IUnknown* src) noexcept override;
    HRESULT GetSampleSize(LONG* size) noexcept override;
    HRESULT GetBits(void** ptr, LONG* sampleSize, double* sampleTimeLen) noexcept override;
    HRESULT Clear() noexcept override;

    // IMediaAtomAudio
    HRESULT SetFormat(int numChannels, int sampleRate, int numSampleBits) noexcept override;
    HRESULT GetFormat(int* numChannels, int* sampleRate, int* numSampleBits) noexcept override;
    HRESULT CreateNewAudioSample(double timeLength, void* data) noexcept override;

private:
    // CreateNewAudioSample, copying at most dataLimit bytes of data (the rest is zero).
    HRESULT Fill(double timeLength, const void* data, std::int64_t dataLimit) noexcept;

    platform::WAVEFORMATEX format_;
    double timeLength_ = -1.0;
    LONG sampleSize_ = 0;
    TaskBlock ptr_;
};

}  // namespace zm
