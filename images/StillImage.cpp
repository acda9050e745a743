// The still image.
#include "images/StillImage.h"

#include <cmath>
#include <string>

#include "core/MediaObject.h"
#include "core/PictureFile.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "images/ImagePropertiesDialog.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "runtime/Result.h"

namespace zm {

namespace {

// Loads a picture file by path and paints it on a black frame, either stretched or scaled to a
// fixed size and centred. CreateFromDialog hands the chosen path to SetMediaFilename, which keeps
// the path, loads picture_ and derives the name. The icon and the frame both come from picture_,
// and PaintFrame uses it unchecked, so PrepareFrame has to succeed first. DoProperties edits the
// duration and the aspect flag and drops the rendered frame.
constexpr int kHimetricPerInch = 2540;
constexpr std::size_t kDialogFileBytes = 260;
constexpr char kDeletingLine[] = "**** Deleting CStillImage!\n";
constexpr char kOpenDialogTitle[] = "Load Still Image File";

// A fitted side: other x box / reference, in floating point, truncated toward zero. Held to
// a range a drawing call can take, so a needle-thin picture cannot overflow it.
int FitSide(int other, double box, int reference) noexcept {
    // The product is formed in double, so it cannot overflow an int: a 640 x 480 picture gives 480
    // * 320 / 640 = 240.
    const double side = std::trunc(double(other) * box / double(reference));
    constexpr double kLargest = 1 << 30;
    // The bound is checked before the cast because converting a double outside the range of int is
    // undefined behaviour.
    if (!(side < kLargest)) return int(kLargest);
    return int(side);
}

}  // namespace

StillPlacement PlaceStill(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight,
                          bool maintainAspect) noexcept {
    if (!maintainAspect) return {0, 0, frameWidth, frameHeight};
    StillPlacement p;
    if (pictureWidth <= 0 || pictureHeight <= 0) return p;  // nothing to draw
    // The longer side is set to its box size and the other follows by ratio: 640 x 320 becomes 320
    // x 160, and 200 x 400 becomes 120 x 240. A square takes the second branch and becomes 240 x
    // 240.
    if (pictureWidth > pictureHeight) {
        p.width = kStillFitWidth;
        p.height = FitSide(pictureHeight, kStillFitWidth, pictureWidth);
    } else {
        p.height = kStillFitHeight;
        p.width = FitSide(pictureWidth, kStillFitHeight, pictureHeight);
    }
    // A frame smaller than the placed picture gives a negative corner: 320 pixels in a frame 160
    // wide start at 80 - 160 = -80.
    p.x = (frameWidth >> 1) - (p.width >> 1);
    p.y = (frameHeight >> 1) - (p.height >> 1);
    return p;
}

CStillImage::~CStillImage() { platform::OutputDebugStringA(kDeletingLine); }

// ---- IEditObject --------------------------------------------------------------------------------

HRESULT CStillImage::DoProperties() noexcept {
    CImagePropertiesDialog dialog;
    dialog.m_duration = static_cast<float>(duration_);
    dialog.m_maintainAspect = maintainAspect_;
    dialog.DoModal();
    // Whichever button closed it: after Cancel the members still hold what was put in.
    duration_ = static_cast<double>(dialog.m_duration);
    maintainAspect_ = dialog.m_maintainAspect;
    // A frame painted earlier may follow the old aspect setting, so it is dropped, even after
    // Cancel.
    frame_.ClearRendered();
    return S_OK;
}

// ---- FramePainter ------------------------------------------------------------------------------

// A still without a picture has no frame to give.
HRESULT CStillImage::PrepareFrame() noexcept { return picture_ ? S_OK : MEDIA_E_PICTURE; }

HRESULT CStillImage::PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept {
    LONG hmWidth = 0, hmHeight = 0;
    RETURN_IF_NONZERO(picture_->get_Width(&hmWidth));
    RETURN_IF_NONZERO(picture_->get_Height(&hmHeight));
    // HIMETRIC counts hundredths of a millimetre, so the device's dots per inch turn it into
    // pixels: 5080 units at 96 dpi are 5080 * 96 / 2540 = 192.
    const int pxWidth = platform::MulDiv(hmWidth, platform::GetDeviceCaps(dc, platform::LOGPIXELSX),
                                         kHimetricPerInch);
    const int pxHeight = platform::MulDiv(
        hmHeight, platform::GetDeviceCaps(dc, platform::LOGPIXELSY), kHimetricPerInch);
    platform::FillRect(dc, &frame,
                       platform::HBRUSH(platform::GetStockObject(platform::BLACK_BRUSH)));
    const StillPlacement at =
        PlaceStill(pxWidth, pxHeight, frame.right, frame.bottom, maintainAspect_ != 0);
    // A very thin picture can shrink to nothing (1 x 1000 gives a width of 0.24, cut to 0); the
    // frame then stays black and still counts as painted.
    if (at.width <= 0 || at.height <= 0) return S_OK;
    // The whole picture, upright: HIMETRIC y runs up from the bottom edge.
    return picture_->Render(dc, at.x, at.y, at.width, at.height, 0, hmHeight, hmWidth, -hmHeight,
                            &frame);
}

// ---- IMediaObject -------------------------------------------------------------------------------

HRESULT CStillImage::GetMediaIcon(IUnknown** icon) noexcept { return ReturnIcon(picture_, icon); }

// The path is kept even when its picture cannot be loaded; the name follows only a load that
// worked.
HRESULT CStillImage::SetMediaFilename(BSTR filename) noexcept {
    try {
        RETURN_IF_NONZERO(filename_.Set(filename));
        RETURN_IF_NONZERO(LoadPictureFile(filename_.Utf8(), &picture_));
        TaskString derived(DisplayNameFromPath(filename_.Utf8()));
        if (!derived.text) return MEDIA_E_OUTOFMEMORY;
        SetMediaName(derived.text);
        return S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

// The record is given the path and the name, not the pixels, the duration or the aspect flag.
HRESULT CStillImage::SaveToDisk(int fileHandle) noexcept {
    try {
        return record::SaveMediaFileRecord(fileHandle, CLSID_StillImage, filename_.Utf8(),
                                           name_.Utf8());
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CStillImage::LoadFromDisk(int fileHandle) noexcept {
    return record::LoadMediaFileRecord(fileHandle, static_cast<IMediaObject*>(this));
}

// ---- IStillImage --------------------------------------------------------------------------------

HRESULT CStillImage::CreateFromDialog() noexcept {
    try {
        platform::OpenFileName request;
        request.owner = platform::GetMainWindow();
        request.title = kOpenDialogTitle;
        request.maxFile = kDialogFileBytes;
        request.flags = platform::OFN_PATHMUSTEXIST | platform::OFN_HIDEREADONLY;
        request.filters = {
            {"Still Image Files (*.bmp;*.gif;*.jpg;*.ico)", "*.bmp;*.gif;*.jpg;*.ico;"},
            {"Bitmaps (*.bmp)", "*.bmp"},
            {"GIF Files (*.gif)", "*.gif"},
            {"JPEG Files (*.jpg)", "*.jpg"},
            {"Icons (*.ico)", "*.ico"},
        };
        request.filterIndex = 1;
        // A false return ends the call before anything in the object has changed, so the earlier
        // picture stays.
        if (!platform::GetOpenFileNameA(request)) return MEDIA_E_CANCELLED;
        TaskString path(request.file);
        if (!path.text) return MEDIA_E_OUTOFMEMORY;
        return SetMediaFilename(path.text);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

}  // namespace zm
