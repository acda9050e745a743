// The title image: lines of text in a chosen font, text colour and background colour, aligned
// left, centred or right, drawn on a 320 x 240 canvas kept as a picture (also the icon), and
// delivered stretched over the host's frame with a silent audio block.
#pragma once

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaContracts.h"
#include "core/MediaString.h"
#include "core/TitleFont.h"
#include "images/ImageFrame.h"
#include "images/ImageItem.h"
#include "platform/draw/Gdi.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// The parts CreateTitle sets, by bit.
inline constexpr int kTitleSetFont = ZM_TITLE_SET_FONT;
inline constexpr int kTitleSetFontColor = ZM_TITLE_SET_FONT_COLOR;
inline constexpr int kTitleSetBkColor = ZM_TITLE_SET_BK_COLOR;
inline constexpr int kTitleSetAlignment = ZM_TITLE_SET_ALIGNMENT;
inline constexpr int kTitleSetText = ZM_TITLE_SET_TEXT;
inline constexpr int kTitleSetAll = ZM_TITLE_SET_ALL;

class CTitleImage final
    : public com::Object<CTitleImage, com::Impl<IEditObject, MediaEditObjectImpl<CTitleImage>>,
                         com::Impl<IMediaSampleSource, ImageFrameSourceImpl>,
                         com::Impl<IZorvanDragObject, MediaDragObjectImpl<CTitleImage>>,
                         com::Impl<IMediaObject, ImageItemImpl<CTitleImage, &IID_ITitleImage>>,
                         ITitleImage, com::DispatchVia<ITitleImage>, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CTitleImage();

    // IEditObject
    HRESULT DoProperties() noexcept override;

    // IMediaObject
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;

    // ITitleImage
    HRESULT CreateTitle(int flags, LONG_PTR fontInfo, LONG fontColor, LONG bkColor, int alignment,
                        BSTR text) noexcept override;
    HRESULT SetOwner(LONG owner) noexcept override;

private:
    // FramePainter
    HRESULT PrepareFrame() noexcept override;
    HRESULT PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept override;

    // Draws the canvas and replaces the picture. Without an owner nothing is drawn (S_OK);
    // MEDIA_E_PICTURE when the owner is not a window or the canvas cannot be made or wrapped.
    HRESULT DrawCanvas() noexcept;
    HRESULT DrawText(platform::HDC dc) noexcept;

    com::ComPtr<IPicture> picture_;
    MediaString text_;
    platform::HFONT font_;
    platform::COLORREF fontColor_ = platform::RGB(255, 255, 255);
    platform::COLORREF bkColor_ = platform::RGB(0, 0, 0);
    platform::HBRUSH bkBrush_;
    int alignment_ = 0;
    platform::HWND owner_ = 0;
};

}  // namespace zm
