// What stills and titles share, as mixins for the object template's interface table:
//
//   com::Impl<IMediaObject, ImageItemImpl<D, &IID_IKind>>, the media object base and
//     GetSmallMediaIcon  null and MEDIA_E_NOICON: no small icon is ever made
//     GetMediaFilename   the stored path, filename_
//     Delete             RequestRelease on _IMediaObjectEvents, then on _IEditObjectEvents
//     GetMediaDuration   duration_
//     SetSelected        S_OK; nothing is stored and no event is sent
//   com::Impl<IMediaSampleSource, ImageFrameSourceImpl> defines the six IMediaSampleSource
//     slots over its ImageFrameSource frame_, the class painting the frame through the
//     mixin's FramePainter: both streams, formats only stored, BeginRender and EndRender doing
//     nothing.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaObjectMethods.h"
#include "core/ResultCodes.h"
#include "images/ImageFrame.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// How long a still or a title lasts until the user edits it.
inline constexpr double kImageItemDefaultDuration = 5.0;

// D: the class, which sends the release events. Kind: the IID GetMediaType writes.
template <class D, const IID* Kind>
class ImageItemImpl : public MediaObjectImpl<Kind> {
public:
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override {
        return ReturnIcon(com::ComPtr<IUnknown>(), icon);
    }
    HRESULT GetMediaFilename(BSTR* filename) noexcept override {
        return ReturnString(filename_, filename);
    }
    HRESULT Delete() noexcept override {
        D& self = *static_cast<D*>(this);
        self.template Fire<_IMediaObjectEvents>(dispid::kMediaRequestRelease, self.Identity());
        self.template Fire<_IEditObjectEvents>(dispid::kEditRequestRelease, self.Identity());
        return S_OK;
    }
    HRESULT GetMediaDuration(double* duration) noexcept override {
        if (!duration) return E_POINTER;
        *duration = duration_;
        return S_OK;
    }
    HRESULT SetSelected(LONG) noexcept override { return S_OK; }

protected:
    MediaString filename_;
    double duration_ = kImageItemDefaultDuration;
};

class ImageFrameSourceImpl : public com::ImplBase<IMediaSampleSource>, protected FramePainter {
public:
    HRESULT GetSamples(IUnknown** image, IUnknown** audio, double timeStart,
                       double timeEnd) noexcept override {
        return frame_.GetSamples(image, audio, timeStart, timeEnd, *this);
    }
    HRESULT EndRender() noexcept override { return S_OK; }
    HRESULT SetImageFormat(int width, int height) noexcept override {
        return frame_.SetImageFormat(width, height);
    }
    HRESULT SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept override {
        return frame_.SetAudioFormat(numChannels, sampleRate, numSampleBits);
    }
    HRESULT BeginRender() noexcept override { return S_OK; }
    HRESULT GetStreamsAvail(int* streams) noexcept override {
        if (!streams) return E_POINTER;
        *streams = SAMPLE_STREAM_IMAGE | SAMPLE_STREAM_AUDIO;
        return S_OK;
    }

protected:
    ImageFrameSource frame_;
};

}  // namespace zm
