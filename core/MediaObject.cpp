// The plain media object.
#include "core/MediaObject.h"

#include "core/ResultCodes.h"

namespace zm {

// Serves the icon and file-name slots from the object's own fields, while saving, loading,
// duration and selection just return S_OK. Setting a file name also replaces the display name
// through SetMediaName, so a caller that wants a different name must set it afterwards. Delete
// destroys nothing itself: it fires an event carrying the object's identity.
HRESULT CMediaObject::GetMediaIcon(IUnknown** icon) noexcept { return ReturnIcon(icon_, icon); }

HRESULT CMediaObject::GetSmallMediaIcon(IUnknown** icon) noexcept {
    return ReturnIcon(smallIcon_, icon);
}

HRESULT CMediaObject::GetMediaFilename(BSTR* filename) noexcept {
    return ReturnString(filename_, filename);
}

HRESULT CMediaObject::SetMediaFilename(BSTR filename) noexcept {
    try {
        filename_.Assign(filename);
        // The path C:\clips\intro.wav gives the name intro.
        TaskString derived(DisplayNameFromPath(filename_.Utf8()));
        if (derived.text) SetMediaName(derived.text);
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CMediaObject::SaveToDisk(int) noexcept { return S_OK; }

HRESULT CMediaObject::LoadFromDisk(int) noexcept { return S_OK; }

HRESULT CMediaObject::Delete() noexcept {
    Fire<_IMediaObjectEvents>(dispid::kMediaRequestRelease, Identity());
    return S_OK;
}

HRESULT CMediaObject::GetMediaDuration(double*) noexcept { return S_OK; }

HRESULT CMediaObject::SetSelected(LONG) noexcept { return S_OK; }

}  // namespace zm
