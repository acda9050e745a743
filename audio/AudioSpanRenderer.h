// The render-time work both audio segments share: sizing a span from its absolute ends,
// converting its frames into the convert buffer and handing them out in the one audio atom.
#pragma once

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/TaskBlock.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/WaveFormat.h"
#include "runtime/ComPtr.h"
#include "samples/PcmFormat.h"

namespace zm {

class AudioSpanRenderer {
public:
    // Delivers [timeStart, timeEnd) of the converted source in outputFormat into the atom and
    // hands the atom out through audio with a new reference. Codes: MEDIA_E_OUTOFMEMORY (a
    // buffer, or a span that does not fit a block), MEDIA_E_CREATEATOM, MEDIA_E_WAVEREAD (the
    // source cannot be read), MEDIA_E_AUDIOCONVERT, or the atom's own failure.
    HRESULT Render(platform::AudioConverter& converter, platform::AudioConverter::Source& source,
                   const platform::WAVEFORMATEX& outputFormat, double timeStart, double timeEnd,
                   IUnknown** audio) noexcept;
    // The PCM record of a requested output format; false when a value does not fit its field
    // (PcmFormat::FitsRecord), so no request is cut down to another format.
    static bool OutputFormat(const PcmFormat& format, platform::WAVEFORMATEX* out) noexcept;
    // Gives an existing atom the output format when it has another one.
    HRESULT FormatAtom(const platform::WAVEFORMATEX& outputFormat) noexcept;
    void FreeBuffers() noexcept;

    const com::ComPtr<IMediaAtomAudio>& Atom() const noexcept { return audioAtom_; }

private:
    std::vector<std::uint8_t> readBuffer_;
    TaskBlock convertBuffer_;
    com::ComPtr<IMediaAtomAudio> audioAtom_;
};

}  // namespace zm
