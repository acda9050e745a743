// The IMediaObject slots media classes answer alike, as macros for a class body (in the style
// of the drag and edit macros of core/MediaContracts.h).
//
//   ZM_MEDIA_OBJECT_SHARED_METHODS(nameField, kindIid) defines
//     GetMediaName / SetMediaName  on the class's name field (a MediaString)
//     GetMediaType                 writes kindIid, the IID of the class's own interface
//     SetMediaType                 E_NOTIMPL; nothing changes
//     GetMediaInfo                 S_OK; the out-value is not written
//   ZM_MEDIA_OBJECT_OWN_METHODS() declares the other nine (icons, file name, record, Delete,
//     duration, selection), which the class defines itself.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"

namespace zm {

// The events media objects send, by DISPID: on _IMediaObjectEvents and on _IEditObjectEvents.
namespace dispid {
inline constexpr DISPID kMediaRequestRelease = 3001;
inline constexpr DISPID kMediaObjectSetSelected = 3002;
inline constexpr DISPID kEditRequestRelease = 4001;
inline constexpr DISPID kEditObjectSetSelected = 4002;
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

}  // namespace zm

#define ZM_MEDIA_OBJECT_SHARED_METHODS(nameField, kindIid)                                 \
    HRESULT GetMediaName(BSTR* name) noexcept override {                                  \
        return ::zm::ReturnString(nameField, name);                                       \
    }                                                                                     \
    HRESULT SetMediaName(BSTR name) noexcept override { return (nameField).Set(name); }   \
    HRESULT GetMediaType(GUID* type) noexcept override {                                  \
        return ::zm::WriteMediaType(kindIid, type);                                       \
    }                                                                                     \
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }                    \
    HRESULT GetMediaInfo(IUnknown**) noexcept override { return S_OK; }

#define ZM_MEDIA_OBJECT_OWN_METHODS()                                                      \
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;                              \
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override;                         \
    HRESULT GetMediaFilename(BSTR* filename) noexcept override;                           \
    HRESULT SetMediaFilename(BSTR filename) noexcept override;                            \
    HRESULT SaveToDisk(int fileHandle) noexcept override;                                 \
    HRESULT LoadFromDisk(int fileHandle) noexcept override;                               \
    HRESULT Delete() noexcept override;                                                   \
    HRESULT GetMediaDuration(double* duration) noexcept override;                         \
    HRESULT SetSelected(LONG selected) noexcept override;
