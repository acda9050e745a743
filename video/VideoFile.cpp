// The video file.
#include "video/VideoFile.h"

#include "core/Record.h"
#include "core/ResultCodes.h"
#include "platform/io/File.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "runtime/Result.h"
#include "video/VideoThumbnail.h"

namespace zm {

namespace {
using namespace dispid;

// The video-file record: path, a display name 260 bytes wide, the capture device.
constexpr std::size_t kRecordPathOffset = 0;
// Keeps one video file of the project. A path from the dialog, a saved record or a caller goes
// through one method, which also derives the display name and probes the kind. That kind decides
// whether the large thumbnail is tried from the video or made from the name, and both thumbnails
// are built on first request and kept. Deleting only marks the object and asks its holders to let
// go; the file on disk is removed when the object is destroyed.
constexpr std::size_t kRecordNameOffset = 260;
constexpr std::size_t kRecordNameWidth = 260;
constexpr std::size_t kRecordDeviceOffset = 520;
// The device field starts at 520 and has the last 80 bytes. Saved records are read back by these
// same offsets, so moving one would misread records already written.
constexpr std::size_t kRecordPayloadSize = 600;
constexpr std::size_t kDialogFileBytes = 260;
}  // namespace

// Only a regular file is removed, never a directory or a symbolic link (nor the link's target).
CVideoFile::~CVideoFile() {
    if (!deleteFile_) return;
    try {
        platform::DeleteRegularFile(filename_.Utf8().c_str());
    } catch (...) {
        // Without the 8-bit form of the path nothing is removed.
    }
}

// ---- IMediaObject ---------------------------------------------------------------------------

HRESULT CVideoFile::GetMediaFilename(BSTR* filename) noexcept {
    return ReturnString(filename_.Utf8(), filename);
}

HRESULT CVideoFile::SetMediaFilename(BSTR filename) noexcept {
    // Name and kind are derived only from a path that has been stored; if storing fails, both stay
    // as they were.
    RETURN_IF_NONZERO(filename_.Set(filename));
    try {
        const std::string& path = filename_.Utf8();
        TaskString derived(DisplayNameFromPath(path));
        if (derived.text) SetMediaName(derived.text);
        fileType_ = ProbeVideoFileKind(path);
    } catch (...) {
        // The path is already stored here, so a failure costs only the kind and the call still
        // succeeds. GetMediaIcon then makes the icon from the name.
        fileType_ = VIDEO_TYPE_UNKNOWN;
    }
    return S_OK;
}

HRESULT CVideoFile::SaveToDisk(int fileHandle) noexcept {
    try {
        record::RecordBuilder rec(CLSID_videoFile, kRecordPayloadSize);
        // A path the record does not take ends the save before anything is written to the handle.
        if (!rec.PutPath(kRecordPathOffset, record::kPathWidth, filename_.Utf8()))
            return MEDIA_E_FILEIO;
        rec.PutText(kRecordNameOffset, kRecordNameWidth, name_.Utf8());
        rec.PutText(kRecordDeviceOffset, record::kNameWidth, captureDevice_.Utf8());
        return rec.WriteTo(fileHandle);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CVideoFile::LoadFromDisk(int fileHandle) noexcept {
    try {
        std::uint8_t payload[kRecordPayloadSize];
        RETURN_IF_NONZERO(record::ReadPayload(fileHandle, payload));
        const std::string path = record::GetText(payload, kRecordPathOffset, record::kPathWidth);
        const std::string name = record::GetText(payload, kRecordNameOffset, kRecordNameWidth);
        const std::string device =
            record::GetText(payload, kRecordDeviceOffset, record::kNameWidth);
        // Checked before any member changes, so a record whose file is gone leaves the object as
        // it was.
        if (!record::MediaFileExists(path)) return MEDIA_E_FILENOTFOUND;
        // The stored name wins over the one derived from the path.
        TaskString pathText(path), nameText(name), deviceText(device);
        // All three strings are allocated before the first setter runs, so running out of memory
        // here cannot leave the new path beside the old name.
        if (!pathText.text || !nameText.text || !deviceText.text) return MEDIA_E_OUTOFMEMORY;
        RETURN_IF_NONZERO(SetMediaFilename(pathText.text));
        RETURN_IF_NONZERO(SetMediaName(nameText.text));
        return SetCaptureDevice(deviceText.text);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CVideoFile::Delete() noexcept {
    // Set before the event, because a holder may release the object in answer to it, and it is the
    // destructor that reads the flag.
    deleteFile_ = true;
    Fire<_IMediaObjectEvents>(kMediaRequestRelease, Identity());
    return S_OK;
}

// A video file does not know its duration; a video segment asks a render source.
HRESULT CVideoFile::GetMediaDuration(double*) noexcept { return S_OK; }

HRESULT CVideoFile::SetSelected(LONG selected) noexcept {
    // The selection is not stored here, only announced, once on each event interface, so a
    // listener on either one hears of it.
    Fire<_IMediaObjectEvents>(kMediaObjectSetSelected, Identity(), selected);
    Fire<_IEditObjectEvents>(kEditObjectSetSelected, Identity(), selected);
    return S_OK;
}

// ---- thumbnails -----------------------------------------------------------------------------

HRESULT CVideoFile::GetMediaIcon(IUnknown** icon) noexcept {
    if (!icon_) {
        // For a kind other than AVI the && skips the attempt to read a frame, and the picture made
        // from the name is used. A failed attempt ends in the same picture.
        const bool framed = fileType_ == VIDEO_TYPE_AVI &&
                            BuildVideoThumbnail(filename_.Utf8(), kLargeThumbnailWidth,
                                                kLargeThumbnailHeight, &icon_);
        if (!framed || !icon_) RETURN_IF_NONZERO(BuildNameThumbnail(name_.Utf8(), &icon_));
    }
    if (!icon_) {
        ShowThumbnailMemoryMessage();
        return E_OUTOFMEMORY;
    }
    // A null icon is accepted: the call then only builds and keeps the picture.
    if (icon) icon_.CopyTo(icon);
    return S_OK;
}

HRESULT CVideoFile::GetSmallMediaIcon(IUnknown** icon) noexcept {
    // Unlike the large icon, this one is tried for each kind of file and has no picture from the
    // name to fall back on. While nothing is kept, the next call tries again.
    if (!smallIcon_ && !BuildVideoThumbnail(filename_.Utf8(), kSmallThumbnailWidth,
                                            kSmallThumbnailHeight, &smallIcon_))
        return MEDIA_E_THUMBNAIL;
    if (!smallIcon_) return MEDIA_E_THUMBNAIL;
    if (icon) smallIcon_.CopyTo(icon);
    return S_OK;
}

// ---- IVideoFile -----------------------------------------------------------------------------

HRESULT CVideoFile::CreateFromDialog() noexcept {
    try {
        platform::OpenFileName request;
        request.owner = platform::GetMainWindow();
        request.filters = {{"Video file (.avi, .mpg, .mov)", "*.avi;*.mpg;*.mpeg;*.mov"}};
        // Filters are counted from 1, so this is the only entry.
        request.filterIndex = 1;
        request.maxFile = kDialogFileBytes;
        request.title = "Load Video File";
        request.flags = platform::OFN_HIDEREADONLY | platform::OFN_PATHMUSTEXIST;
        // Cancelling has a code of its own and leaves the object's path, name and kind unchanged.
        if (!platform::GetOpenFileNameA(request)) return MEDIA_E_CANCELLED;
        TaskString path(request.file);
        if (!path.text) return MEDIA_E_OUTOFMEMORY;
        return SetMediaFilename(path.text);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

HRESULT CVideoFile::SetCaptureDevice(BSTR captureDevice) noexcept {
    return captureDevice_.Set(captureDevice);
}

HRESULT CVideoFile::GetCaptureDevice(BSTR* captureDevice) noexcept {
    if (!captureDevice) return E_POINTER;
    return ReturnString(captureDevice_.Utf8(), captureDevice);
}

}  // namespace zm
