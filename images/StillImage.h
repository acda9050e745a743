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

// Where a picture of pxW x pxH pixels lands in a frame.
struct StillPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StillPlacement&, const StillPlacement&) = default;
};
StillPlacement PlaceStill(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight,
                          bool maintainAspect) noexcept;

class CStillImage final
    : public com::Object<CStillImage, com::Impl<IEditObject, MediaEditObjectImpl<CStillImage>>,
                         com::Impl<IMediaSampleSource, ImageFrameSourceImpl>,
                         com::Impl<IZorvanDragObject, MediaDragObjectImpl<CStillImage>>,
                         com::Impl<IMediaObject, ImageItemImpl<CStillImage, &IID_IStillImage>>,
                         IStillImage, com::DispatchVia<IStillImage>, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CStillImage();

    // IEditObject
    HRESULT DoProperties() noexcept override;

    // IMediaObject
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

    com::ComPtr<IPicture> picture_;
    int maintainAspect_ = 1;
};

}  // namespace zm
