// The title image.
#include "images/TitleImage.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/MediaObject.h"
#include "core/Record.h"
#include "core/RecordLayout.h"
#include "core/ResultCodes.h"
#include "images/ImagePropertiesDialog.h"
#include "images/TitleLayout.h"
#include "platform/draw/GdiText.h"
#include "platform/draw/LogFont.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "runtime/Result.h"

namespace zm {

namespace {

// Draws a title's text into an off-screen bitmap and keeps that bitmap as a picture, which then
// serves as both the icon and the source of the rendered frame. CreateTitle stores the font,
// colours, alignment and text its flags select and ends in DrawCanvas, which calls DrawText and
// replaces picture_. Nothing can be drawn until SetOwner has supplied a window, so GetMediaIcon
// and PrepareFrame call DrawCanvas again while no picture is held. PaintFrame stretches the
// picture over the output frame. SaveToDisk and LoadFromDisk share one fixed record layout, and
// loading goes back through CreateTitle.
constexpr char kDeletingLine[] = "**** Deleting CTitleImage!\n";

// Title record (after the header). The background colour comes before the text colour.
constexpr std::size_t kFontOffset = 0;
constexpr std::size_t kFontWidth = sizeof(platform::LOGFONTA);
constexpr std::size_t kBkColorOffset = 60;
constexpr std::size_t kFontColorOffset = 64;
constexpr std::size_t kTextOffset = 68;
constexpr std::size_t kTextWidth = 1024;
// Each offset is the previous one plus that field's width: the text at 68 takes 1024 bytes, so the
// alignment starts at 1092, the duration at 1096 and the name at 1104.
constexpr std::size_t kAlignmentOffset = 1092;
constexpr std::size_t kDurationOffset = 1096;
constexpr std::size_t kNameOffset = 1104;
constexpr std::size_t kTitlePayloadSize = 1184;
static_assert(kFontWidth == 60 && kNameOffset + record::kNameWidth == kTitlePayloadSize);

// fontInfo points at a host's ZmLogFont, read here as the platform's font description: the
// two must lie the same in memory.
static_assert(sizeof(ZmLogFont) == sizeof(platform::LOGFONTA));
// Equal sizes alone would not notice two fields that had changed places, so the offsets are
// compared too.
static_assert(offsetof(ZmLogFont, lfHeight) == offsetof(platform::LOGFONTA, lfHeight) &&
              offsetof(ZmLogFont, lfWeight) == offsetof(platform::LOGFONTA, lfWeight) &&
              offsetof(ZmLogFont, lfItalic) == offsetof(platform::LOGFONTA, lfItalic) &&
              offsetof(ZmLogFont, lfCharSet) == offsetof(platform::LOGFONTA, lfCharSet) &&
              offsetof(ZmLogFont, lfQuality) == offsetof(platform::LOGFONTA, lfQuality) &&
              offsetof(ZmLogFont, lfPitchAndFamily) ==
                  offsetof(platform::LOGFONTA, lfPitchAndFamily) &&
              offsetof(ZmLogFont, lfFaceName) == offsetof(platform::LOGFONTA, lfFaceName));
// The record's offsets are the ones hosts are given.
static_assert(kBkColorOffset == ZM_TITLE_BK_COLOR_OFFSET &&
              kFontColorOffset == ZM_TITLE_FONT_COLOR_OFFSET &&
              kTextOffset == ZM_TITLE_TEXT_OFFSET && kTextWidth == ZM_TITLE_TEXT_WIDTH &&
              kAlignmentOffset == ZM_TITLE_ALIGNMENT_OFFSET &&
              kDurationOffset == ZM_TITLE_DURATION_OFFSET && kNameOffset == ZM_TITLE_NAME_OFFSET &&
              kTitlePayloadSize == ZM_TITLE_PAYLOAD_SIZE);

}  // namespace

// Only the font and the brush are deleted here; the canvas bitmap belongs to the picture made from
// it.
CTitleImage::~CTitleImage() {
    platform::OutputDebugStringA(kDeletingLine);
    if (font_) platform::DeleteObject(font_);
    if (bkBrush_) platform::DeleteObject(bkBrush_);
}

// ---- ITitleImage --------------------------------------------------------------------------------

HRESULT CTitleImage::CreateTitle(int flags, LONG_PTR fontInfo, LONG fontColor, LONG bkColor,
                                 int alignment, BSTR text) noexcept {
    // The old font goes before the new one is made, so a failure leaves the title with no font. It
    // also returns before the colours, alignment and text are looked at, and nothing is redrawn.
    if (flags & kTitleSetFont) {
        if (font_) platform::DeleteObject(font_);
        font_ = platform::HFONT();
        // A missing font description is a font that cannot be made.
        const auto* logFont = reinterpret_cast<const platform::LOGFONTA*>(fontInfo);
        if (logFont) font_ = platform::CreateFontIndirectA(logFont);
        if (!font_) return MEDIA_E_FONT;
    }
    if (flags & kTitleSetFontColor) fontColor_ = static_cast<platform::COLORREF>(fontColor);
    if (flags & kTitleSetBkColor) {
        bkColor_ = static_cast<platform::COLORREF>(bkColor);
        // The brush is kept in step with bkColor_: DrawCanvas fills the canvas with the brush,
        // while the colour itself goes to the text background.
        if (bkBrush_) platform::DeleteObject(bkBrush_);
        bkBrush_ = platform::CreateSolidBrush(bkColor_);
    }
    if (flags & kTitleSetAlignment) alignment_ = alignment;
    // A failed copy of the text returns before the redraw, but the font, colours and alignment set
    // above stay changed.
    if (flags & kTitleSetText) RETURN_IF_NONZERO(text_.Set(text));
    DrawCanvas();  // the icon follows each change; a failed drawing shows there
    return S_OK;
}

HRESULT CTitleImage::SetOwner(LONG owner) noexcept {
    owner_ = static_cast<platform::HWND>(owner);
    return S_OK;
}

HRESULT CTitleImage::DrawCanvas() noexcept {
    // No owner counts as success and leaves picture_ as it was, so callers that need a picture
    // must test picture_ as well as the result.
    if (!owner_) return S_OK;
    const platform::HDC window = platform::GetDC(owner_);
    if (!window) return MEDIA_E_PICTURE;
    const platform::HDC dc = platform::CreateCompatibleDC(window);
    // The bitmap is made compatible with the window's context, not the new memory context: that
    // one starts with a monochrome bitmap selected and would yield a monochrome canvas.
    const platform::HBITMAP canvas =
        dc ? platform::CreateCompatibleBitmap(window, kTitleCanvasWidth, kTitleCanvasHeight)
           : platform::HBITMAP();
    platform::ReleaseDC(owner_, window);
    // A null canvas also covers a memory context that could not be made, hence the separate test
    // of dc.
    if (!canvas) {
        if (dc) platform::DeleteDC(dc);
        return MEDIA_E_PICTURE;
    }
    const platform::HGDIOBJ oldBitmap = platform::SelectObject(dc, canvas);
    const platform::HGDIOBJ oldFont =
        font_ ? platform::SelectObject(dc, font_) : platform::HGDIOBJ();
    platform::SetTextColor(dc, fontColor_);
    platform::SetBkColor(dc, bkColor_);
    const platform::RECT whole{0, 0, kTitleCanvasWidth, kTitleCanvasHeight};
    if (bkBrush_) platform::FillRect(dc, &whole, bkBrush_);
    const HRESULT drawn = oldBitmap ? DrawText(dc) : MEDIA_E_PICTURE;
    // The old objects go back before the canvas is handed on, because a bitmap still selected into
    // a context cannot be properly used elsewhere or deleted.
    if (oldFont) platform::SelectObject(dc, oldFont);
    if (oldBitmap) platform::SelectObject(dc, oldBitmap);

    com::ComPtr<IPicture> picture;
    if (drawn == S_OK) {
        platform::PICTDESC desc{};
        desc.cbSizeofstruct = sizeof desc;
        desc.picType = PICTYPE_BITMAP;
        desc.bmp.hbitmap = canvas;
        // The picture owns the bitmap from here.
        if (platform::OleCreatePictureIndirect(&desc, IID_IPicture, /*own=*/1,
                                               picture.put_void()) != S_OK)
            picture = nullptr;
    }
    platform::DeleteDC(dc);
    // Without a picture the bitmap has no other owner and is deleted here. The previous picture is
    // dropped too, so a failed drawing does not go on showing the old title.
    if (!picture) {
        platform::DeleteObject(canvas);
        picture_ = nullptr;
        return drawn != S_OK ? drawn : MEDIA_E_PICTURE;
    }
    picture_ = std::move(picture);
    return S_OK;
}

HRESULT CTitleImage::DrawText(platform::HDC dc) noexcept {
    try {
        const std::string& text = text_.Utf8();
        // Measures with the font DrawCanvas selected into dc. The length passed on counts
        // characters, not the bytes of the UTF-8 text; a failed measurement counts as width 0.
        const TitleMeasure measure = [dc](std::string_view line, std::size_t characters) {
            platform::SIZE size{};
            if (!platform::GetTextExtentPoint32A(dc, line, static_cast<int>(characters), &size))
                return 0;
            return static_cast<int>(size.cx);
        };
        const std::vector<TitleLine> lines = BreakTitleLines(text, measure);
        platform::TEXTMETRICA metrics{};
        platform::GetTextMetricsA(dc, &metrics);
        const int top = TitleTop(metrics.tmHeight, lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // An empty line draws nothing but still takes up its height, since the position
            // depends on i: with top 10 and a line height of 16, the third line lands at 42
            // whether or not the second is empty.
            if (lines[i].characters == 0) continue;
            const std::string_view line(text.data() + lines[i].offset, lines[i].bytes);
            const int x = TitleLeft(alignment_, measure(line, lines[i].characters));
            platform::TextOutA(dc, x, top + static_cast<int>(i) * metrics.tmHeight, line);
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---- IEditObject --------------------------------------------------------------------------------

// The title edits its duration alone: the check box opens ticked and is not read back, and
// the frame already delivered stays as it is.
HRESULT CTitleImage::DoProperties() noexcept {
    CImagePropertiesDialog dialog;
    dialog.m_duration = static_cast<float>(duration_);
    // The result needs no test: when the dialog cannot be shown, m_duration still holds the value
    // set above.
    dialog.DoModal();
    duration_ = static_cast<double>(dialog.m_duration);
    return S_OK;
}

// ---- FramePainter ------------------------------------------------------------------------------

// A title without an owner (or with one that is not a window) has no canvas to deliver.
HRESULT CTitleImage::PrepareFrame() noexcept {
    if (!picture_) RETURN_IF_NONZERO(DrawCanvas());
    return picture_ ? S_OK : MEDIA_E_PICTURE;
}

HRESULT CTitleImage::PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept {
    LONG hmWidth = 0, hmHeight = 0;
    RETURN_IF_NONZERO(picture_->get_Width(&hmWidth));
    RETURN_IF_NONZERO(picture_->get_Height(&hmHeight));
    // Picture coordinates are in HIMETRIC units with y running upwards, so the source starts at
    // hmHeight and has a negative height; otherwise the title would come out upside down. The
    // target is the full frame, so the canvas proportions are not kept.
    return picture_->Render(dc, 0, 0, frame.right, frame.bottom, 0, hmHeight, hmWidth, -hmHeight,
                            &frame);
}

// ---- IMediaObject -------------------------------------------------------------------------------

HRESULT CTitleImage::GetMediaIcon(IUnknown** icon) noexcept {
    if (!icon) return E_POINTER;
    *icon = nullptr;
    // Without an owner nothing is drawn: that is no icon too, never a success with null.
    if (!picture_ && (DrawCanvas() != S_OK || !picture_)) return MEDIA_E_NOICON;
    *icon = picture_.get();
    (*icon)->AddRef();
    return S_OK;
}

HRESULT CTitleImage::SetMediaFilename(BSTR filename) noexcept { return filename_.Set(filename); }

// A title whose font was never set saves 60 zero bytes in its place.
HRESULT CTitleImage::SaveToDisk(int fileHandle) noexcept {
    try {
        record::RecordBuilder rec(CLSID_TitleImage, kTitlePayloadSize);
        platform::LOGFONTA logFont{};
        // A font description that is not returned in full is replaced by zeros, so no partly
        // filled structure reaches the record.
        if (font_ && platform::GetObject(font_, sizeof logFont, &logFont) != int(sizeof logFont))
            logFont = platform::LOGFONTA{};
        rec.PutBytes(kFontOffset, std::span<const std::uint8_t>(
                                      reinterpret_cast<const std::uint8_t*>(&logFont), kFontWidth));
        rec.PutInt32(kBkColorOffset, static_cast<std::int32_t>(bkColor_));
        rec.PutInt32(kFontColorOffset, static_cast<std::int32_t>(fontColor_));
        rec.PutText(kTextOffset, kTextWidth, text_.Utf8());
        rec.PutInt32(kAlignmentOffset, alignment_);
        rec.PutDouble(kDurationOffset, duration_);
        rec.PutText(kNameOffset, record::kNameWidth, name_.Utf8());
        return rec.WriteTo(fileHandle);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CTitleImage::LoadFromDisk(int fileHandle) noexcept {
    try {
        std::uint8_t payload[kTitlePayloadSize];
        RETURN_IF_NONZERO(record::ReadPayload(fileHandle, payload));
        // The font bytes are copied into a real structure because the payload is a plain byte
        // array with no alignment guarantee for one.
        platform::LOGFONTA logFont{};
        std::memcpy(&logFont, payload + kFontOffset, kFontWidth);
        TaskString text(record::GetText(payload, kTextOffset, kTextWidth));
        TaskString name(record::GetText(payload, kNameOffset, record::kNameWidth));
        // Both strings are checked before CreateTitle changes anything, so running out of memory
        // here leaves the title as it was.
        if (!text.text || !name.text) return MEDIA_E_OUTOFMEMORY;
        // The colours are passed text first, the reverse of their order in the record. The owner
        // is not part of the record, so a title loaded before SetOwner gets its picture on a later
        // request.
        RETURN_IF_NONZERO(CreateTitle(kTitleSetAll, reinterpret_cast<LONG_PTR>(&logFont),
                                      record::GetInt32(payload, kFontColorOffset),
                                      record::GetInt32(payload, kBkColorOffset),
                                      record::GetInt32(payload, kAlignmentOffset), text.text));
        duration_ = record::GetDouble(payload, kDurationOffset);
        return name_.Set(name.text);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

}  // namespace zm
