// The video segment: a cut of a video file between two edit points, placed on the host's
// timeline; it renders through a render source created on itself for each pass.
#pragma once

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaContracts.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"
#include "samples/SampleSource.h"

namespace zm {

class SegmentLink;

class CVideoSegment final
    : public com::Object<CVideoSegment, com::Impl<IEditObject, MediaEditObjectImpl<CVideoSegment>>,
                         ITrimMedia, IMediaSampleSource,
                         com::Impl<IZorvanDragObject, MediaDragObjectImpl<CVideoSegment>>,
                         com::Impl<IMediaObject, MediaObjectImpl<&IID_IVideoSegment>>,
                         com::DispatchVia<IVideoSegment>, IVideoSegment, IConnectionPointContainer,
                         com::Alias<_IMediaObjectEvents, IVideoSegment>> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CVideoSegment();

    // IEditObject
    HRESULT DoProperties() noexcept override { return S_OK; }

    // ITrimMedia
    HRESULT GetTrimPoints(double* trimIn, double* trimOut) noexcept override;

    // IMediaSampleSource
    ZM_DECL_IMediaSampleSource()

        // IMediaObject: the name and kind are the segment's own (from the mixin); the media info
        // and the rest go to the video file.
        HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetMediaFilename(BSTR* filename) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;
    HRESULT Delete() noexcept override;
    HRESULT GetMediaDuration(double* duration) noexcept override;
    HRESULT SetSelected(LONG selected) noexcept override;
    HRESULT GetMediaInfo(IUnknown** mediaInfo) noexcept override;

    // IVideoSegment
    HRESULT CreateVideoSegment(IUnknown* videoFile, float timeIn, float timeOut) noexcept override;
    HRESULT RequestRelease(IUnknown* object) noexcept override;
    HRESULT SetEditPoints(int flags, double editIn, double editOut) noexcept override;
    HRESULT GetEditPoints(double* editIn, double* editOut) noexcept override;
    HRESULT ReleaseFromFile() noexcept override;
    HRESULT CreateFromFile(BSTR filename) noexcept override;
    HRESULT GetCaptureDevice(BSTR* captureDevice) noexcept override;

private:
    com::ComPtr<IMediaObject> FileObject() const noexcept;
    HRESULT NewRenderSource(com::ComPtr<IMediaRenderSource>* out) noexcept;
    HRESULT PassSource(com::ComPtr<IMediaSampleSource>* out) const noexcept;
    void LetGoAndAskForRelease() noexcept;

    double editIn_ = 0.0;
    double editOut_ = 1.0;
    com::ComPtr<IVideoFile> videoFile_;
    LONG selected_ = 0;
    com::ComPtr<IMediaRenderSource> renderSource_;
    // What the segment's render sources hold instead of the segment itself, so that a pass the
    // host never ended does not keep the segment alive; cut off when the segment goes.
    SegmentLink* link_ = nullptr;
    // Output formats kept between passes and handed to each new render source.
    int frameWidth_ = 320, frameHeight_ = 240;
    PcmFormat outputAudio_;
};

}  // namespace zm
