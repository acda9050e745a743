// The title image: lines of text in a chosen font, text colour and background colour, aligned
// left, centred or right, drawn on a 320 x 240 canvas kept as a picture (also the icon), and
// delivered stretched over the host's frame with a silent audio block.
#pragma once

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/MediaContracts.h"
#include "core/MediaString.h"
#include "images/ImageFrame.h"
#include "platform/Gdi.h"
#include "platform/Picture.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// The parts CreateTitle sets, by bit.
inline constexpr int kTitleSetFont = 1;
inline constexpr int kTitleSetFontColor = 2;
inline constexpr int kTitleSetBkColor = 4;
inline constexpr int kTitleSetAlignment = 8;
inline constexpr int kTitleSetText = 16;
inline constexpr int kTitleSetAll = 31;

inline constexpr double kTitleDefaultDuration = 5.0;

class CTitleImage final
    : public com::Object<CTitleImage, IEditObject, IMediaSampleSource, IZorvanDragObject,
                         IMediaObject, ITitleImage, com::DispatchVia<ITitleImage>,
                         IConnectionPointContainer>,
      private FramePainter {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;

    ~CTitleImage();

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

    MediaString name_;
    MediaString filename_;  // kept and returned, nothing more
    com::ComPtr<IPicture> picture_;
    com::ComPtr<IUnknown> smallIcon_;  // never set
    MediaString text_;
    platform::HFONT font_;
    platform::COLORREF fontColor_ = platform::RGB(255, 255, 255);
    platform::COLORREF bkColor_ = platform::RGB(0, 0, 0);
    platform::HBRUSH bkBrush_;
    int alignment_ = 0;
    platform::HWND owner_ = 0;
    double duration_ = kTitleDefaultDuration;
    ImageFrameSource frame_;
};

}  // namespace zm
