// Pieces every sample source shares: the image output format with its default (the audio one
// is a PcmFormat), the atoms a source creates once and hands out on every request, and
// filling the audio atom for a span.
#pragma once

#include <cstdint>

#include "ZorvanMedia.h"
#include "runtime/ComPtr.h"
#include "samples/PcmFormat.h"

namespace zm {

// The image output format until the host sets its own.
inline constexpr int kDefaultImageWidth = 320;
inline constexpr int kDefaultImageHeight = 240;

struct SampleImageFormat {
    int width = kDefaultImageWidth;
    int height = kDefaultImageHeight;
};

// A source's own atoms, created by class identifier; MEDIA_E_CREATEATOM when that fails.
HRESULT CreateImageAtom(com::ComPtr<IMediaAtomImage>* atom) noexcept;
HRESULT CreateAudioAtom(com::ComPtr<IMediaAtomAudio>* atom) noexcept;

// Hands an atom out through a GetSamples out-parameter as a new reference.
template <class I>
void HandOutAtom(const com::ComPtr<I>& atom, IUnknown** out) noexcept {
    if (!out) return;
    *out = atom.get();
    if (*out) (*out)->AddRef();
}

// Sets the atom's format and fills it with the block of [timeStart, timeEnd): exactly
// round(rate x timeEnd) - round(rate x timeStart) frames, so contiguous spans add up to the
// frames of their union. data holds that many frames, or is null for silence (zero bytes).
HRESULT FillAudioSpan(IMediaAtomAudio* atom, const PcmFormat& format, double timeStart,
                      double timeEnd, const void* data) noexcept;

// The frames and bytes of a span's block in a format, as FillAudioSpan sizes them.
HRESULT AudioSpanBytes(const PcmFormat& format, double timeStart, double timeEnd,
                       std::int64_t* frames, std::int64_t* bytes) noexcept;

}  // namespace zm
