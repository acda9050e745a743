// The plain media object.
#include "core/MediaObject.h"

#include "core/ResultCodes.h"

namespace zm {

HRESULT ReturnIcon(const com::ComPtr<IUnknown>& field, IUnknown** icon) noexcept {
    if (!icon) return E_POINTER;
    *icon = nullptr;
    if (!field) return MEDIA_E_NOICON;
    return field.CopyTo(icon);
}

HRESULT CMediaObject::GetMediaIcon(IUnknown** icon) noexcept { return ReturnIcon(icon_, icon); }

HRESULT CMediaObject::GetSmallMediaIcon(IUnknown** icon) noexcept {
    return ReturnIcon(smallIcon_, icon);
}

HRESULT CMediaObject::GetMediaName(BSTR* name) noexcept { return ReturnString(name_.Utf8(), name); }

HRESULT CMediaObject::SetMediaName(BSTR name) noexcept { return name_.Set(name); }

HRESULT CMediaObject::GetMediaFilename(BSTR* filename) noexcept {
    return ReturnString(filename_.Utf8(), filename);
}

HRESULT CMediaObject::SetMediaFilename(BSTR filename) noexcept {
    try {
        filename_.Assign(filename);
        TaskString derived(DisplayNameFromPath(filename_.Utf8()));
        if (derived.text) SetMediaName(derived.text);
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CMediaObject::GetMediaType(GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = IID_IMediaObject;
    return S_OK;
}

HRESULT CMediaObject::SetMediaType(GUID) noexcept { return E_NOTIMPL; }

HRESULT CMediaObject::GetMediaInfo(IUnknown**) noexcept { return S_OK; }

HRESULT CMediaObject::SaveToDisk(int) noexcept { return S_OK; }

HRESULT CMediaObject::LoadFromDisk(int) noexcept { return S_OK; }

HRESULT CMediaObject::Delete() noexcept {
    Fire<_IMediaObjectEvents>(3001, Identity());
    return S_OK;
}

HRESULT CMediaObject::GetMediaDuration(double*) noexcept { return S_OK; }

HRESULT CMediaObject::SetSelected(LONG) noexcept { return S_OK; }

}  // namespace zm
