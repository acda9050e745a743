// The still image: one picture file (bitmap, GIF, JPEG, icon, PNG) on the host's timeline. It
// shows the decoded picture as its icon, lasts 5 seconds unless the user edits that, and
// delivers one frame (the picture fitted into a 320 x 240 box and centred on black, or
// stretched over the frame) with a silent audio block.
#pragma once

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaContracts.h"
#include "core/MediaString.h"
#include "images/ImageFrame.h"
#include "platform/Picture.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// The box a kept-aspect picture is fitted into, whatever the frame size.
inline constexpr int kStillFitWidth = 320;
inline constexpr int kStillFitHeight = 240;
inline constexpr double kStillDefaultDuration = 5.0;

// Where a picture of pxW x pxH pixels lands in a frame.
struct StillPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StillPlacement&, const StillPlacement&) = default;
};
StillPlacement PlaceStill(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight,
                          bool maintainAspect) noexcept;

class CStillImage final
    : public com::Object<CStillImage, IEditObject, IMediaSampleSource, IZorvanDragObject,
                         IMediaObject, IStillImage, com::DispatchVia<IStillImage>,
                         IConnectionPointContainer>,
      private FramePainter {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CStillImage();

    // IEditObject
    ZM_MEDIA_EDIT_OBJECT_METHODS()
    HRESULT DoProperties() noexcept override;

    // IMediaSampleSource
    HRESULT GetSamples(IUnknown** image, IUnknown** audio, double timeStart,
                       double timeEnd) noexcept override;
    HRESULT EndRender() noexcept override;
    HRESULT SetImageFormat(int width, int height) noexcept override;
    HRESULT SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept override;
    HRESULT BeginRender() noexcept override;
    HRESULT GetStreamsAvail(int* streams) noexcept override;

    // IZorvanDragObject
    ZM_MEDIA_DRAG_OBJECT_METHODS()

    // IMediaObject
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

    // IStillImage
    HRESULT CreateFromDialog() noexcept override;

private:
    // FramePainter
    HRESULT PrepareFrame() noexcept override;
    HRESULT PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept override;

    MediaString name_;
    MediaString filename_;
    com::ComPtr<IPicture> picture_;
    com::ComPtr<IUnknown> smallIcon_;  // never set
    double duration_ = kStillDefaultDuration;
    int maintainAspect_ = 1;
    ImageFrameSource frame_;
};

}  // namespace zm
