// The MPEG Layer-3 audio segment.
#include "audio/MPEG3AudioSegment.h"

#include <cstring>

#include "core/MediaObject.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "runtime/Result.h"

namespace zm {

// ---- IMediaObject ---------------------------------------------------------------------------

HRESULT CMPEG3AudioSegment::GetMediaIcon(IUnknown** icon) noexcept {
    return item_.GetIcon(item_.icon, icon);
}
HRESULT CMPEG3AudioSegment::GetSmallMediaIcon(IUnknown** icon) noexcept {
    return item_.GetIcon(item_.smallIcon, icon);
}
HRESULT CMPEG3AudioSegment::GetMediaName(BSTR* name) noexcept {
    return ReturnString(item_.name.Utf8(), name);
}
HRESULT CMPEG3AudioSegment::SetMediaName(BSTR name) noexcept { return item_.name.Set(name); }
HRESULT CMPEG3AudioSegment::GetMediaFilename(BSTR* filename) noexcept {
    return ReturnString(item_.filename.Utf8(), filename);
}
HRESULT CMPEG3AudioSegment::SetMediaFilename(BSTR filename) noexcept {
    return item_.SetFilename(this, filename);
}
HRESULT CMPEG3AudioSegment::GetMediaType(GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = IID_IMPEG3AudioSegment;
    return S_OK;
}
HRESULT CMPEG3AudioSegment::SetMediaType(GUID) noexcept { return E_NOTIMPL; }
HRESULT CMPEG3AudioSegment::GetMediaInfo(IUnknown**) noexcept { return S_OK; }
HRESULT CMPEG3AudioSegment::SaveToDisk(int fileHandle) noexcept {
    return item_.Save(fileHandle, CLSID_MPEG3AudioSegment);
}
HRESULT CMPEG3AudioSegment::LoadFromDisk(int fileHandle) noexcept {
    return record::LoadMediaFileRecord(fileHandle, this);
}
HRESULT CMPEG3AudioSegment::Delete() noexcept { return S_OK; }
HRESULT CMPEG3AudioSegment::GetMediaDuration(double*) noexcept { return S_OK; }
HRESULT CMPEG3AudioSegment::SetSelected(LONG) noexcept { return S_OK; }

// ---- IMediaSampleSource ---------------------------------------------------------------------

HRESULT CMPEG3AudioSegment::SetImageFormat(int, int) noexcept { return S_OK; }

HRESULT CMPEG3AudioSegment::SetAudioFormat(int numChannels, int sampleRate,
                                           int numSampleBits) noexcept {
    numChannels_ = numChannels;
    sampleRate_ = sampleRate;
    numSampleBits_ = numSampleBits;
    return S_OK;
}

HRESULT CMPEG3AudioSegment::GetStreamsAvail(int* streams) noexcept {
    if (!streams) return E_POINTER;
    *streams = SAMPLE_STREAM_AUDIO;
    return S_OK;
}

// Opens the decoder and a conversion from its float frames to the output format.
HRESULT CMPEG3AudioSegment::BeginRender() noexcept {
    decoder_.Close();
    conversionStream_.Close();
    if (!decoder_.Open(item_.filename.Utf8())) return MEDIA_E_WAVEOPEN;
    outputFormat_ = platform::MakePcmFormat(static_cast<std::uint16_t>(numChannels_),
                                            static_cast<std::uint32_t>(sampleRate_),
                                            static_cast<std::uint16_t>(numSampleBits_));
    platform::WAVEFORMATEX decoded = decoder_.Format();
    std::uint8_t record[sizeof decoded];
    std::memcpy(record, &decoded, sizeof decoded);
    if (!conversionStream_.Open(record, outputFormat_)) {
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
    if (!decoder_.IsOpen() || !conversionStream_.IsOpen()) RETURN_IF_NONZERO(BeginRender());
    return renderer_.Render(conversionStream_, source_, outputFormat_, timeStart, timeEnd, audio);
}

HRESULT CMPEG3AudioSegment::EndRender() noexcept {
    decoder_.Close();
    conversionStream_.Close();
    renderer_.FreeBuffers();
    return S_OK;
}

}  // namespace zm
