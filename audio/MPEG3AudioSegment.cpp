// The MPEG Layer-3 audio segment.
#include "audio/MPEG3AudioSegment.h"

#include <cstring>

#include "core/MediaObject.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "runtime/Result.h"

namespace zm {

// ---- IMediaSampleSource ---------------------------------------------------------------------

HRESULT CMPEG3AudioSegment::SetImageFormat(int, int) noexcept { return S_OK; }

// Only records the request; an open pass keeps its format until BeginRender runs again.
HRESULT CMPEG3AudioSegment::SetAudioFormat(int numChannels, int sampleRate,
                                           int numSampleBits) noexcept {
    outputAudio_ = {numChannels, sampleRate, numSampleBits};
    return S_OK;
}

HRESULT CMPEG3AudioSegment::GetStreamsAvail(int* streams) noexcept {
    if (!streams) return E_POINTER;
    *streams = SAMPLE_STREAM_AUDIO;
    return S_OK;
}

// Opens the decoder and a conversion from its float frames to the output format.
HRESULT CMPEG3AudioSegment::BeginRender() noexcept {
    // Both are closed before anything can fail, so a failed start leaves no stale pass and the
    // next GetSamples tries again.
    decoder_.Close();
    conversionStream_.Close();
    if (!decoder_.Open(item_.filename.Utf8())) return MEDIA_E_WAVEOPEN;
    // The format comes from the opened file, so it is asked for only after Open succeeds.
    platform::WAVEFORMATEX decoded = decoder_.Format();
    std::uint8_t record[sizeof decoded];
    // The converter takes its source format as bytes, so the structure is copied into a byte array
    // of the same size.
    std::memcpy(record, &decoded, sizeof decoded);
    if (!AudioSpanRenderer::OutputFormat(outputAudio_, &outputFormat_) ||
        !conversionStream_.Open(record, outputFormat_)) {
        decoder_.Close();
        return MEDIA_E_AUDIOCONVERT;
    }
    RETURN_IF_NONZERO(renderer_.FormatAtom(outputFormat_));
    return S_OK;
}

// A pass begins by itself whenever none is open, so a GetSamples after EndRender reopens.
HRESULT CMPEG3AudioSegment::GetSamples(IUnknown**, IUnknown** audio, double timeStart,
                                       double timeEnd) noexcept {
    if (!audio) return E_POINTER;
    // The open state of the two objects serves as the pass flag, so both must be open to render.
    if (!decoder_.IsOpen() || !conversionStream_.IsOpen()) RETURN_IF_NONZERO(BeginRender());
    return renderer_.Render(conversionStream_, source_, outputFormat_, timeStart, timeEnd, audio);
}

// Closing both lets a later GetSamples start a new pass. The renderer keeps its atom and loses
// only its buffers.
HRESULT CMPEG3AudioSegment::EndRender() noexcept {
    decoder_.Close();
    conversionStream_.Close();
    renderer_.FreeBuffers();
    return S_OK;
}

}  // namespace zm
