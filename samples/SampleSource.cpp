// Atoms and audio spans of sample sources.
#include "samples/SampleSource.h"

#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/Result.h"
#include "samples/AudioBlock.h"

namespace zm {

// Creates the atoms that sample sources hand out, then sizes and fills audio blocks. FillAudioSpan
// works the span out through AudioSpanBytes before it touches the atom, so a refused span leaves
// the atom's format alone. It then sets the format, and last creates the sample, with a length
// computed from the frame count.
HRESULT CreateImageAtom(com::ComPtr<IMediaAtomImage>* atom) noexcept {
    return CreateCatalogueObject(CLSID_MediaAtomImage, atom) == S_OK ? S_OK : MEDIA_E_CREATEATOM;
}

HRESULT CreateAudioAtom(com::ComPtr<IMediaAtomAudio>* atom) noexcept {
    return CreateCatalogueObject(CLSID_MediaAtomAudio, atom) == S_OK ? S_OK : MEDIA_E_CREATEATOM;
}

HRESULT AudioSpanBytes(const PcmFormat& format, double timeStart, double timeEnd,
                       std::int64_t* frames, std::int64_t* bytes) noexcept {
    std::int64_t n = 0;
    RETURN_IF_NONZERO(
        AudioSpanFrames(static_cast<std::uint32_t>(format.sampleRate), timeStart, timeEnd, &n));
    const PcmBlockFormat block = DerivePcmBlockFormat(format);
    // The frame count is tested alone first, so the product is formed only from a bounded count.
    // For 4410 frames of 16-bit stereo it is 17640 bytes.
    if (n > kMaxAudioBlockBytes || n * block.blockAlign > kMaxAudioBlockBytes)
        return MEDIA_E_OUTOFMEMORY;
    if (frames) *frames = n;
    if (bytes) *bytes = n * block.blockAlign;
    return S_OK;
}

HRESULT FillAudioSpan(IMediaAtomAudio* atom, const PcmFormat& format, double timeStart,
                      double timeEnd, const void* data) noexcept {
    if (!atom) return E_POINTER;
    std::int64_t frames = 0;
    RETURN_IF_NONZERO(AudioSpanBytes(format, timeStart, timeEnd, &frames, nullptr));
    RETURN_IF_NONZERO(atom->SetFormat(format.channels, format.sampleRate, format.bitsPerSample));
    const double timeLength = AudioBlockTimeLength(DerivePcmBlockFormat(format), frames);
    return atom->CreateNewAudioSample(timeLength, const_cast<void*>(data));
}

}  // namespace zm
