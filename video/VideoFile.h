// The video file: one AVI, MPEG or QuickTime file of the project, shown by a thumbnail of its
// video, saved in the project, and deleted from disk when the user deleted it.
#pragma once

#include <cstdint>

#include "ZorvanMedia.h"
#include "core/MediaContracts.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"
#include "video/VideoFileKind.h"

namespace zm {

class CVideoFile final
    : public com::Object<CVideoFile, IZorvanDragObject, IMediaObject,
                         com::DispatchVia<IVideoFile>, IVideoFile, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CVideoFile();

    // IZorvanDragObject
    ZM_MEDIA_DRAG_OBJECT_METHODS()

    // IMediaObject
    ZM_MEDIA_OBJECT_SHARED_METHODS(name_, IID_IVideoFile)
    ZM_MEDIA_OBJECT_OWN_METHODS()

    // IVideoFile
    HRESULT CreateFromDialog() noexcept override;
    HRESULT SetCaptureDevice(BSTR captureDevice) noexcept override;
    HRESULT GetCaptureDevice(BSTR* captureDevice) noexcept override;

    // The kind found by the last SetMediaFilename.
    std::int32_t FileType() const noexcept { return fileType_; }

private:
    MediaString filename_;
    MediaString name_;
    MediaString captureDevice_;
    com::ComPtr<IUnknown> icon_;
    com::ComPtr<IUnknown> smallIcon_;
    bool deleteFile_ = false;
    std::int32_t fileType_ = VIDEO_TYPE_UNKNOWN;
};

}  // namespace zm
