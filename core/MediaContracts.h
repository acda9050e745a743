// The drag and edit contracts every media class answers the same way. A class that lists
// IZorvanDragObject (or IEditObject) and implements IMediaObject puts the matching macro in
// its body; DoProperties stays the class's own.
//
//   drag picture   = the object's own GetMediaIcon, with its result
//   dragged kind   = IID of IMediaObject (the host then asks GetMediaType for the precise kind)
//   placement/caps = S_OK, never written: a host reads back what it set before the call
//   edited kind    = IID of IMediaObject
//   edit picture   = the object's own GetMediaIcon, with its result
#pragma once

#include "ZorvanMedia.h"

namespace zm {

// Writes the kind a dragged or edited media item reports.
HRESULT WriteMediaObjectKind(GUID* type) noexcept;

}  // namespace zm

#define ZM_MEDIA_DRAG_OBJECT_METHODS()                                                     \
    HRESULT GetDragIcon(IUnknown** icon) noexcept override { return GetMediaIcon(icon); } \
    HRESULT GetDragObjectType(GUID* type) noexcept override {                             \
        return ::zm::WriteMediaObjectKind(type);                                          \
    }                                                                                     \
    HRESULT GetPlacementPermission(LONG*) noexcept override { return S_OK; }              \
    HRESULT GetObjectCaps(LONG*) noexcept override { return S_OK; }

#define ZM_MEDIA_EDIT_OBJECT_METHODS()                                                     \
    HRESULT GetEditObjectType(GUID* id) noexcept override {                               \
        return ::zm::WriteMediaObjectKind(id);                                            \
    }                                                                                     \
    HRESULT GetEditIcon(IUnknown** icon) noexcept override { return GetMediaIcon(icon); }
