// Name, icon and record behaviour shared by the WAV and MPEG Layer-3 segments.
#include "audio/AudioItem.h"

#include "core/AudioIcon.h"
#include "core/MediaObject.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "runtime/Result.h"

namespace zm {

// Holds the state behind a segment's media-object calls and turns exceptions from its string work
// into a result code. A picture is made once and then kept in its field for later calls. Setting
// the file name and loading both call back through the self pointer, so the object's own setters
// see the new values.
HRESULT AudioItem::GetIcon(com::ComPtr<IUnknown>& field, IUnknown** out) noexcept {
    if (!out) return E_POINTER;
    if (!field) {
        const HRESULT hr = MakeAudioIconPicture(&field);
        if (hr != S_OK) return hr;
    }
    return ReturnIcon(field, out);
}

HRESULT AudioItem::SetFilename(IMediaObject* self, BSTR path) noexcept {
    try {
        RETURN_IF_NONZERO(filename.Set(path));
        // The name is set only after the path is stored, and is derived from the stored UTF-8
        // form.
        TaskString derived(DisplayNameFromPath(filename.Utf8()));
        if (derived.text) self->SetMediaName(derived.text);
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT AudioItem::Save(int fd, REFCLSID clsid) const noexcept {
    try {
        return record::SaveMediaFileRecord(fd, clsid, filename.Utf8(), name.Utf8());
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT AudioItem::Load(int fd, IMediaObject* self) noexcept {
    return record::LoadMediaFileRecord(fd, self);
}

}  // namespace zm
