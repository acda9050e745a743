// The audio atom: format, whole-frame blocks, copies.
#include "samples/MediaAtomAudio.h"

#include <algorithm>
#include <cstring>

#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"
#include "runtime/Result.h"
#include "samples/AudioBlock.h"
#include "samples/PcmFormat.h"

namespace zm {

namespace {
// The default output format until a source sets its own.
constexpr platform::WAVEFORMATEX kDefaultFormat = PcmFormat{}.ToRecord();
}  // namespace

// Starting from a complete format lets CreateNewAudioSample work before SetFormat is called.
CMediaAtomAudio::CMediaAtomAudio() noexcept : format_(kDefaultFormat) {}

HRESULT CMediaAtomAudio::GetMediaAtomType(GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = IID_IMediaAtomAudio;
    return S_OK;
}

// Reads the format, buffer and duration from the source before changing anything here, so a source
// that fails a query leaves this atom as it was.
HRESULT CMediaAtomAudio::CopySample(IUnknown* src) noexcept {
    com::ComPtr<IMediaAtomAudio> audio;
    RETURN_IF_NONZERO(com::QueryTo(src, &audio));
    // A copy of itself is itself: its buffer is never released and then read.
    if (audio.get() == static_cast<IMediaAtomAudio*>(this)) return S_OK;
    int channels = 0, rate = 0, bits = 0;
    RETURN_IF_NONZERO(audio->GetFormat(&channels, &rate, &bits));
    com::ComPtr<IMediaAtom> atom;
    RETURN_IF_NONZERO(com::QueryTo(src, &atom));
    void* data = nullptr;
    LONG size = 0;
    double timeLength = 0.0;
    RETURN_IF_NONZERO(atom->GetBits(&data, &size, &timeLength));
    // Must come before Fill, which sizes the block from format_.
    RETURN_IF_NONZERO(SetFormat(channels, rate, bits));
    // The byte count comes from the format and the duration; the source's reported size
    // only bounds how much of its buffer is read.
    return Fill(timeLength, data, std::max<LONG>(size, 0));
}

HRESULT CMediaAtomAudio::GetSampleSize(LONG* size) noexcept {
    if (!size) return E_POINTER;
    *size = sampleSize_;
    return S_OK;
}

// Each out-parameter is optional. The buffer stays the atom's own and is given up by the next
// SetFormat or Fill.
HRESULT CMediaAtomAudio::GetBits(void** ptr, LONG* sampleSize, double* sampleTimeLen) noexcept {
    if (ptr) *ptr = ptr_.data();
    if (sampleSize) *sampleSize = sampleSize_;
    if (sampleTimeLen) *sampleTimeLen = timeLength_;
    return S_OK;
}

HRESULT CMediaAtomAudio::Clear() noexcept {
    // Zero bytes whatever the sample width: for 8-bit PCM that is not the mid value.
    if (!ptr_.empty()) std::memset(ptr_.data(), 0, ptr_.size());
    return S_OK;
}

HRESULT CMediaAtomAudio::SetFormat(int numChannels, int sampleRate, int numSampleBits) noexcept {
    ptr_.reset();
    format_.nChannels = static_cast<std::uint16_t>(numChannels);
    format_.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
    format_.wBitsPerSample = static_cast<std::uint16_t>(numSampleBits);
    // Works from the stored fields, already cut to their widths, so the record agrees with itself:
    // 65538 channels are stored as 2 and the byte rate is that of 2.
    const PcmBlockFormat derived =
        DerivePcmBlockFormat(format_.nChannels, format_.nSamplesPerSec, format_.wBitsPerSample);
    format_.nAvgBytesPerSec = derived.avgBytesPerSec;
    format_.nBlockAlign = derived.blockAlign;
    return S_OK;
}

HRESULT CMediaAtomAudio::GetFormat(int* numChannels, int* sampleRate, int* numSampleBits) noexcept {
    // Checked together up front, so a refused call writes none of the three.
    if (!numChannels || !sampleRate || !numSampleBits) return E_POINTER;
    const PcmFormat format = PcmFormat::FromRecord(format_);
    *numChannels = format.channels;
    *sampleRate = format.sampleRate;
    *numSampleBits = format.bitsPerSample;
    return S_OK;
}

HRESULT CMediaAtomAudio::CreateNewAudioSample(double timeLength, void* data) noexcept {
    // The size calculation already keeps the copy within this limit, so here the duration alone
    // decides how many bytes data must supply.
    return Fill(timeLength, data, kMaxAudioBlockBytes);
}

// Replaces the block with one for timeLength in the current format, taking what data provides and
// zeroing the rest.
HRESULT CMediaAtomAudio::Fill(double timeLength, const void* data,
                              std::int64_t dataLimit) noexcept {
    ptr_.reset();
    AudioBlockSize size{};
    const HRESULT sized = SizeAudioBlock(
        {.avgBytesPerSec = format_.nAvgBytesPerSec, .blockAlign = format_.nBlockAlign}, timeLength,
        &size);
    // The old buffer is already gone, so the reported size drops to zero with it.
    if (sized != S_OK) {
        sampleSize_ = 0;
        return sized;
    }
    sampleSize_ = static_cast<LONG>(size.bufferBytes);
    // An empty block needs no allocation but still records its duration and succeeds.
    if (size.bufferBytes > 0) {
        if (!ptr_.FreeAndAllocate(static_cast<std::size_t>(size.bufferBytes)))
            return MEDIA_E_OUTOFMEMORY;
        auto* bytes = ptr_.data();
        // The smaller bound wins: if the duration calls for 1764 bytes and the source reports 100,
        // then 100 are copied and the other 1664 are zeroed. Null data gives a silent block of
        // zero bytes.
        const std::size_t copy =
            data ? static_cast<std::size_t>(std::min(size.copyBytes, dataLimit)) : 0;
        if (copy > 0) std::memcpy(bytes, data, copy);
        std::memset(bytes + copy, 0, static_cast<std::size_t>(size.bufferBytes) - copy);
    }
    // Keeps the duration as requested, not rounded up to whole frames, so an atom copying this one
    // derives the same block size from it.
    timeLength_ = timeLength;
    return S_OK;
}

}  // namespace zm
