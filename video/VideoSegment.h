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
    : public com::Object<CVideoSegment, IEditObject, ITrimMedia, IMediaSampleSource,
                         IZorvanDragObject, IMediaObject, com::DispatchVia<IVideoSegment>,
                         IVideoSegment, IConnectionPointContainer,
                         com::Alias<_IMediaObjectEvents, IVideoSegment>> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CVideoSegment();

    // IEditObject
    ZM_MEDIA_EDIT_OBJECT_METHODS()
    HRESULT DoProperties() noexcept override { return S_OK; }

    // ITrimMedia
    HRESULT GetTrimPoints(double* trimIn, double* trimOut) noexcept override;

    // IMediaSampleSource
    ZM_SAMPLE_SOURCE_METHODS()

    // IZorvanDragObject
    ZM_MEDIA_DRAG_OBJECT_METHODS()

    // IMediaObject: the name is the segment's own; the rest goes to the video file.
    ZM_MEDIA_OBJECT_OWN_METHODS()
    HRESULT GetMediaName(BSTR* name) noexcept override { return ::zm::ReturnString(name_, name); }
    HRESULT SetMediaName(BSTR name) noexcept override { return name_.Set(name); }
    HRESULT GetMediaType(GUID* type) noexcept override {
        return ::zm::WriteMediaType(IID_IVideoSegment, type);
    }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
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

    MediaString name_;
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
    int numChannels_ = 2, sampleRate_ = 44100, numSampleBits_ = 16;
};

}  // namespace zm
