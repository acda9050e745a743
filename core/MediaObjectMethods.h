// The IMediaObject slots media classes answer alike, as a mixin for the object template's
// interface table: com::Impl<IMediaObject, MediaObjectImpl<&IID_IKind>>.
//
//   GetMediaName / SetMediaName  on the mixin's name_ (a MediaString the class also uses)
//   GetMediaType                 writes *Kind, the IID of the class's own interface
//   SetMediaType                 E_NOTIMPL; nothing changes
//   GetMediaInfo                 S_OK; the out-value is not written
//
// The other nine slots (icons, file name, record, Delete, duration, selection) are the class's
// own, or a further mixin's built on this one; a class overrides any slot by defining it.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// The events media objects send, by DISPID: on _IMediaObjectEvents and on _IEditObjectEvents.
namespace dispid {
inline constexpr DISPID kMediaRequestRelease = DISPID_IMediaObjectEvents_RequestRelease;
inline constexpr DISPID kMediaObjectSetSelected = DISPID_IMediaObjectEvents_ObjectSetSelected;
inline constexpr DISPID kEditRequestRelease = DISPID_IEditObjectEvents_RequestRelease;
inline constexpr DISPID kEditObjectSetSelected = DISPID_IEditObjectEvents_ObjectSetSelected;
}  // namespace dispid

// Hands out an icon field with a new reference, or null and MEDIA_E_NOICON when it is empty.
template <class I>
HRESULT ReturnIcon(const com::ComPtr<I>& field, IUnknown** icon) noexcept {
    if (!icon) return E_POINTER;
    *icon = field.get();
    if (!*icon) return MEDIA_E_NOICON;
    (*icon)->AddRef();
    return S_OK;
}

// Writes the kind of an item (GetMediaType, GetDragObjectType, GetEditObjectType).
HRESULT WriteMediaType(REFIID kind, GUID* type) noexcept;

// Kind: the IID GetMediaType writes. I: the interface entry, IMediaObject or
// com::FromLib<IMediaObject, Lib> when its dispatch comes from another library.
template <const IID* Kind, class I = IMediaObject>
class MediaObjectImpl : public com::ImplBase<I> {
public:
    HRESULT GetMediaName(BSTR* name) noexcept override { return ReturnString(name_, name); }
    HRESULT SetMediaName(BSTR name) noexcept override { return name_.Set(name); }
    HRESULT GetMediaType(GUID* type) noexcept override { return WriteMediaType(*Kind, type); }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaInfo(IUnknown**) noexcept override { return S_OK; }

protected:
    MediaString name_;
};

}  // namespace zm
