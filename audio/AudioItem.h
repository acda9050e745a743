// What both audio segments keep as project items: file name, display name and the two audio
// icon pictures, with the behaviour of their name, icon and record operations; and the mixin
// that answers every IMediaObject slot of an audio segment from them.
#pragma once

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

struct AudioItem {
    MediaString filename;
    MediaString name;
    com::ComPtr<IUnknown> icon;
    com::ComPtr<IUnknown> smallIcon;

    // GetMediaIcon / GetSmallMediaIcon: the field's picture, made from the audio icon on
    // first use (a failure to make it is returned and *out is not written), as a new reference.
    HRESULT GetIcon(com::ComPtr<IUnknown>& field, IUnknown** out) noexcept;
    // SetMediaFilename: stores the path and sets the name derived from it through the
    // object's own SetMediaName, whatever that returns.
    HRESULT SetFilename(IMediaObject* self, BSTR path) noexcept;
    // SaveToDisk under the class's identifier: header and the 340-byte media-file payload.
    HRESULT Save(int fd, REFCLSID clsid) const noexcept;
    // LoadFromDisk: the payload, the existence test of its path, then the object's own
    // SetMediaFilename and SetMediaName, so the saved name wins.
    static HRESULT Load(int fd, IMediaObject* self) noexcept;
};

// IMediaObject as the audio segments list it: its dispatch is served from the shared library.
using SharedMediaObject = com::FromLib<IMediaObject, &LIBID_ZorvanSharedLib>;

// The IMediaObject slots both audio segments share, over the mixin's item_: Kind is the IID
// of the class interface, records are saved under *Clsid. Media info, duration, Delete and
// SetSelected do nothing. I: the interface entry (IMediaObject or com::FromLib<...>).
template <const IID* Kind, const CLSID* Clsid, class I = IMediaObject>
class AudioItemImpl : public com::ImplBase<I> {
public:
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override {
        return item_.GetIcon(item_.icon, icon);
    }
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override {
        return item_.GetIcon(item_.smallIcon, icon);
    }
    HRESULT GetMediaName(BSTR* name) noexcept override {
        return ReturnString(item_.name.Utf8(), name);
    }
    HRESULT SetMediaName(BSTR name) noexcept override { return item_.name.Set(name); }
    HRESULT GetMediaFilename(BSTR* filename) noexcept override {
        return ReturnString(item_.filename.Utf8(), filename);
    }
    HRESULT SetMediaFilename(BSTR filename) noexcept override {
        return item_.SetFilename(this, filename);
    }
    HRESULT GetMediaType(GUID* type) noexcept override { return WriteMediaType(*Kind, type); }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaInfo(IUnknown**) noexcept override { return S_OK; }
    HRESULT SaveToDisk(int fileHandle) noexcept override { return item_.Save(fileHandle, *Clsid); }
    HRESULT LoadFromDisk(int fileHandle) noexcept override {
        return AudioItem::Load(fileHandle, this);
    }
    HRESULT Delete() noexcept override { return S_OK; }
    HRESULT GetMediaDuration(double*) noexcept override { return S_OK; }
    HRESULT SetSelected(LONG) noexcept override { return S_OK; }

protected:
    AudioItem item_;
};

}  // namespace zm
