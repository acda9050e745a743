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
#include "images/ImageItem.h"
#include "platform/picture/Picture.h"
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
    ZM_IMAGE_FRAME_SOURCE_METHODS(frame_)

    // IZorvanDragObject
    ZM_MEDIA_DRAG_OBJECT_METHODS()

    // IMediaObject
    ZM_MEDIA_OBJECT_SHARED_METHODS(name_, IID_IStillImage)
    ZM_IMAGE_ITEM_MEDIA_METHODS(filename_, duration_)
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;

    // IStillImage
    HRESULT CreateFromDialog() noexcept override;

private:
    // FramePainter
    HRESULT PrepareFrame() noexcept override;
    HRESULT PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept override;

    MediaString name_;
    MediaString filename_;
    com::ComPtr<IPicture> picture_;
    double duration_ = kStillDefaultDuration;
    int maintainAspect_ = 1;
    ImageFrameSource frame_;
};

}  // namespace zm
