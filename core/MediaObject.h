// The plain media object: a name, a file name, events on Delete, and nothing else.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

class CMediaObject final
    : public com::Object<CMediaObject, IMediaObject, com::DispatchVia<IMediaObject>,
                         IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents>;

    // IMediaObject
    ZM_MEDIA_OBJECT_SHARED_METHODS(name_, IID_IMediaObject)
    ZM_MEDIA_OBJECT_OWN_METHODS()

private:
    MediaString name_;
    MediaString filename_;
    com::ComPtr<IUnknown> icon_;       // never set for this class
    com::ComPtr<IUnknown> smallIcon_;  // never set for this class
};

}  // namespace zm
