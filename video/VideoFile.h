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
    : public com::Object<CVideoFile, com::Impl<IZorvanDragObject, MediaDragObjectImpl<CVideoFile>>,
                         com::Impl<IMediaObject, MediaObjectImpl<&IID_IVideoFile>>,
                         com::DispatchVia<IVideoFile>, IVideoFile, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CVideoFile();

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

    // IVideoFile
    HRESULT CreateFromDialog() noexcept override;
    HRESULT SetCaptureDevice(BSTR captureDevice) noexcept override;
    HRESULT GetCaptureDevice(BSTR* captureDevice) noexcept override;

    // The kind found by the last SetMediaFilename.
    std::int32_t FileType() const noexcept { return fileType_; }

private:
    MediaString filename_;
    MediaString captureDevice_;
    com::ComPtr<IUnknown> icon_;
    com::ComPtr<IUnknown> smallIcon_;
    bool deleteFile_ = false;
    std::int32_t fileType_ = VIDEO_TYPE_UNKNOWN;
};

}  // namespace zm
