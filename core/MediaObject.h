// The plain media object: a name, a file name, events on Delete, and nothing else.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

class CMediaObject final
    : public com::Object<CMediaObject, IMediaObject, com::DispatchVia<IMediaObject>,
                         IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents>;

    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetMediaName(BSTR* name) noexcept override;
    HRESULT SetMediaName(BSTR name) noexcept override;
    HRESULT GetMediaFilename(BSTR* filename) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT GetMediaType(GUID* type) noexcept override;
    HRESULT SetMediaType(GUID type) noexcept override;
    HRESULT GetMediaInfo(IUnknown** mediaInfo) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;
    HRESULT Delete() noexcept override;
    HRESULT GetMediaDuration(double* duration) noexcept override;
    HRESULT SetSelected(LONG selected) noexcept override;

private:
    MediaString name_;
    MediaString filename_;
    com::ComPtr<IUnknown> icon_;       // never set for this class
    com::ComPtr<IUnknown> smallIcon_;  // never set for this class
};

// Hands out an icon field with a new reference, or null and MEDIA_E_NOICON when it is empty.
HRESULT ReturnIcon(const com::ComPtr<IUnknown>& field, IUnknown** icon) noexcept;

}  // namespace zm
