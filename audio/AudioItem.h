// What both audio segments keep as project items: file name, display name and the two audio
// icon pictures, with the behaviour of their name, icon, drag and record operations.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"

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
};

}  // namespace zm
