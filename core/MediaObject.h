// The plain media object: a name, a file name, events on Delete, and nothing else.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

class CMediaObject final
    : public com::Object<CMediaObject, com::Impl<IMediaObject, MediaObjectImpl<&IID_IMediaObject>>,
                         com::DispatchVia<IMediaObject>, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents>;

    // IMediaObject: name and kind from the mixin
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetMediaFilename(BSTR* filename) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;
    HRESULT Delete() noexcept override;
    HRESULT GetMediaDuration(double* duration) noexcept override;
    HRESULT SetSelected(LONG selected) noexcept override;

private:
    MediaString filename_;
    com::ComPtr<IUnknown> icon_;       // never set for this class
    com::ComPtr<IUnknown> smallIcon_;  // never set for this class
};

}  // namespace zm
