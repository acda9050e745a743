// The drag and edit contracts every media class answers the same way, as mixins for the
// object template's interface table: com::Impl<IZorvanDragObject, MediaDragObjectImpl<D>> and
// com::Impl<IEditObject, MediaEditObjectImpl<D>>, D being a class that implements
// IMediaObject. DoProperties stays the class's own; any other slot a class defines overrides
// the mixin's.
//
//   drag picture   = the object's own GetMediaIcon, with its result
//   dragged kind   = IID of IMediaObject (the host then asks GetMediaType for the precise kind)
//   placement/caps = S_OK, never written: a host reads back what it set before the call
//   edited kind    = IID of IMediaObject
//   edit picture   = the object's own GetMediaIcon, with its result
#pragma once

#include "ZorvanMedia.h"
#include "runtime/Object.h"

namespace zm {

// Writes the kind a dragged or edited media item reports.
HRESULT WriteMediaObjectKind(GUID* type) noexcept;

// The media item D as its IMediaObject, whose GetMediaIcon the drag and edit pictures are.
template <class D, class Self>
IMediaObject* MediaItemOf(Self* self) noexcept {
    return static_cast<IMediaObject*>(static_cast<D*>(self));
}

template <class D>
class MediaDragObjectImpl : public com::ImplBase<IZorvanDragObject> {
public:
    HRESULT GetDragIcon(IUnknown** icon) noexcept override {
        return MediaItemOf<D>(this)->GetMediaIcon(icon);
    }
    HRESULT GetDragObjectType(GUID* type) noexcept override { return WriteMediaObjectKind(type); }
    HRESULT GetPlacementPermission(LONG*) noexcept override { return S_OK; }
    HRESULT GetObjectCaps(LONG*) noexcept override { return S_OK; }
};

template <class D>
class MediaEditObjectImpl : public com::ImplBase<IEditObject> {
public:
    HRESULT GetEditObjectType(GUID* id) noexcept override { return WriteMediaObjectKind(id); }
    HRESULT GetEditIcon(IUnknown** icon) noexcept override {
        return MediaItemOf<D>(this)->GetMediaIcon(icon);
    }
};

}  // namespace zm
