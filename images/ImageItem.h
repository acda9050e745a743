// The slots stills and titles answer alike, as macros for a class body: the IMediaObject slots
// beyond their picture, path and record, and the sample-source slots over their frame.
//
//   ZM_IMAGE_ITEM_MEDIA_METHODS(filenameField, durationField) defines
//     GetSmallMediaIcon  null and MEDIA_E_NOICON: no small icon is ever made
//     GetMediaFilename   the stored path
//     Delete             RequestRelease on _IMediaObjectEvents, then on _IEditObjectEvents
//     GetMediaDuration   the duration field
//     SetSelected        S_OK; nothing is stored and no event is sent
//   ZM_IMAGE_FRAME_SOURCE_METHODS(frameField) defines the six IMediaSampleSource slots over an
//     ImageFrameSource, the class itself painting the frame: both streams, formats only stored,
//     BeginRender and EndRender doing nothing.
#pragma once

#include "ZorvanMedia.h"
#include "core/MediaObjectMethods.h"
#include "core/ResultCodes.h"
#include "images/ImageFrame.h"
#include "runtime/ComPtr.h"

#define ZM_IMAGE_ITEM_MEDIA_METHODS(filenameField, durationField)                          \
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override {                        \
        return ::zm::ReturnIcon(::com::ComPtr<IUnknown>(), icon);                         \
    }                                                                                     \
    HRESULT GetMediaFilename(BSTR* filename) noexcept override {                          \
        return ::zm::ReturnString(filenameField, filename);                               \
    }                                                                                     \
    HRESULT Delete() noexcept override {                                                  \
        Fire<_IMediaObjectEvents>(::zm::dispid::kMediaRequestRelease, Identity());        \
        Fire<_IEditObjectEvents>(::zm::dispid::kEditRequestRelease, Identity());          \
        return S_OK;                                                                      \
    }                                                                                     \
    HRESULT GetMediaDuration(double* duration) noexcept override {                        \
        if (!duration) return E_POINTER;                                                  \
        *duration = durationField;                                                        \
        return S_OK;                                                                      \
    }                                                                                     \
    HRESULT SetSelected(LONG) noexcept override { return S_OK; }

#define ZM_IMAGE_FRAME_SOURCE_METHODS(frameField)                                          \
    HRESULT GetSamples(IUnknown** image, IUnknown** audio, double timeStart,              \
                       double timeEnd) noexcept override {                                \
        return (frameField).GetSamples(image, audio, timeStart, timeEnd, *this);          \
    }                                                                                     \
    HRESULT EndRender() noexcept override { return S_OK; }                                \
    HRESULT SetImageFormat(int width, int height) noexcept override {                     \
        return (frameField).SetImageFormat(width, height);                                \
    }                                                                                     \
    HRESULT SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept   \
        override {                                                                        \
        return (frameField).SetAudioFormat(numChannels, sampleRate, numSampleBits);       \
    }                                                                                     \
    HRESULT BeginRender() noexcept override { return S_OK; }                              \
    HRESULT GetStreamsAvail(int* streams) noexcept override {                             \
        if (!streams) return E_POINTER;                                                   \
        *streams = SAMPLE_STREAM_IMAGE | SAMPLE_STREAM_AUDIO;                             \
        return S_OK;                                                                      \
    }
