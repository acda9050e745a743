// The movie description.
#include "movie/MovieFile.h"

#include "core/PictureFile.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "platform/io/File.h"
#include "runtime/Result.h"

namespace zm {

namespace {
// Movie record (after the header), then one entry per listed movie file.
constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kThumbnailOffset = 8;
constexpr std::size_t kNameOffset = 268;
constexpr std::size_t kDescriptionOffset = 348;
constexpr std::size_t kDescriptionWidth = 1024;
constexpr std::size_t kCountOffset = 1372;
constexpr std::size_t kCaptureDeviceOffset = 1376;
constexpr std::size_t kMoviePayloadSize = 1456;
constexpr std::size_t kEntryFileOffset = 0;
constexpr std::size_t kEntryEncodingOffset = 260;
constexpr std::size_t kEntrySize = 264;
}  // namespace

// A movie owns the files in the folder of its first movie file (of its thumbnail when it lists
// none): only regular files there, reached by the same spelling of that folder and not through
// a symbolic link, are removed. A listed path anywhere else, which a record from elsewhere can
// name, stays. A failed deletion is ignored.
CMovieFile::~CMovieFile() {
    if (!deleteFiles_) return;
    try {
        const std::string folderOf =
            fileCount_ > 0 ? movieFiles_[0].Utf8() : thumbnailFilename_.Utf8();
        for (int i = 0; i < fileCount_; ++i)
            platform::DeleteRegularFileBeside(folderOf.c_str(), movieFiles_[i].Utf8().c_str());
        platform::DeleteRegularFileBeside(folderOf.c_str(), thumbnailFilename_.Utf8().c_str());
    } catch (...) {
        // Without the 8-bit form of the paths nothing is removed.
    }
}

// ---- IMediaObject -----------------------------------------------------------------------------

HRESULT CMovieFile::GetMediaIcon(IUnknown** icon) noexcept {
    if (!icon) return E_POINTER;
    // A failed load is not reported: it leaves no picture, and the next call tries again.
    if (!picture_) LoadPictureFile(thumbnailFilename_.Utf8(), &picture_);
    return ReturnIcon(picture_, icon);
}

HRESULT CMovieFile::GetSmallMediaIcon(IUnknown** icon) noexcept { return GetMediaIcon(icon); }

HRESULT CMovieFile::GetMediaFilename(BSTR* filename) noexcept {
    if (fileCount_ == 0) return S_OK;
    return ReturnString(movieFiles_[0], filename);
}

HRESULT CMovieFile::SetMediaFilename(BSTR) noexcept { return S_OK; }

HRESULT CMovieFile::Delete() noexcept {
    deleteFiles_ = true;
    Fire<_IMediaObjectEvents>(dispid::kMediaRequestRelease, Identity());
    return S_OK;
}

HRESULT CMovieFile::GetMediaDuration(double* duration) noexcept {
    if (!duration) return E_POINTER;
    *duration = duration_;
    return S_OK;
}

HRESULT CMovieFile::SetSelected(LONG selected) noexcept {
    selected_ = selected;
    Fire<_IMediaObjectEvents>(dispid::kMediaObjectSetSelected, Identity(), selected);
    Fire<_IEditObjectEvents>(dispid::kEditObjectSetSelected, Identity(), selected);
    return S_OK;
}

HRESULT CMovieFile::SaveToDisk(int fileHandle) noexcept {
    try {
        record::RecordBuilder rec(CLSID_MovieFile, kMoviePayloadSize);
        rec.PutDouble(kLengthOffset, duration_);
        if (!rec.PutPath(kThumbnailOffset, record::kPathWidth, thumbnailFilename_.Utf8()))
            return MEDIA_E_FILEIO;
        rec.PutText(kNameOffset, record::kNameWidth, name_.Utf8());
        rec.PutText(kDescriptionOffset, kDescriptionWidth, description_.Utf8());
        rec.PutInt32(kCountOffset, fileCount_);
        rec.PutText(kCaptureDeviceOffset, record::kNameWidth, captureDevice_.Utf8());
        for (int i = 0; i < fileCount_; ++i) {
            const std::size_t entry = rec.Append(kEntrySize);
            if (!rec.PutPath(entry + kEntryFileOffset, record::kPathWidth, movieFiles_[i].Utf8()))
                return MEDIA_E_FILEIO;
            rec.PutInt32(entry + kEntryEncodingOffset, encodings_[i]);
        }
        return rec.WriteTo(fileHandle);
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

// Every saved movie loads back: an empty thumbnail name loads without a thumbnail, and a
// missing thumbnail or movie file is reported at the end, after everything was loaded.
HRESULT CMovieFile::LoadFromDisk(int fileHandle) noexcept {
    try {
        std::uint8_t payload[kMoviePayloadSize];
        RETURN_IF_NONZERO(record::ReadPayload(fileHandle, payload));
        bool missing = false;
        const std::string thumbnail =
            record::GetText(payload, kThumbnailOffset, record::kPathWidth);
        if (!thumbnail.empty()) {
            TaskString text(thumbnail);
            if (!text.text) return MEDIA_E_OUTOFMEMORY;
            const HRESULT hr = SetThumbnailFilename(text.text);
            if (hr == MEDIA_E_FILENOTFOUND)
                missing = true;
            else if (hr != S_OK)
                return hr;
        }
        const auto setText = [&](HRESULT (CMovieFile::*setter)(BSTR) noexcept, std::size_t offset,
                                 std::size_t width) -> HRESULT {
            TaskString text(record::GetText(payload, offset, width));
            if (!text.text) return MEDIA_E_OUTOFMEMORY;
            return (this->*setter)(text.text);
        };
        RETURN_IF_NONZERO(setText(&CMovieFile::SetMediaName, kNameOffset, record::kNameWidth));
        RETURN_IF_NONZERO(
            setText(&CMovieFile::SetMovieDescription, kDescriptionOffset, kDescriptionWidth));
        RETURN_IF_NONZERO(
            setText(&CMovieFile::SetCaptureDevice, kCaptureDeviceOffset, record::kNameWidth));
        RETURN_IF_NONZERO(SetMovieLength(record::GetDouble(payload, kLengthOffset)));
        // The list holds at most four entries, so a count beyond that ends at the first add
        // that finds it full.
        const std::int32_t count = record::GetInt32(payload, kCountOffset);
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint8_t entry[kEntrySize];
            RETURN_IF_NONZERO(record::ReadPayload(fileHandle, entry));
            const std::string file = record::GetText(entry, kEntryFileOffset, record::kPathWidth);
            if (!record::MediaFileExists(file)) missing = true;
            TaskString text(file);
            if (!text.text) return MEDIA_E_OUTOFMEMORY;
            RETURN_IF_NONZERO(
                AddMovieFile(text.text, record::GetInt32(entry, kEntryEncodingOffset)));
        }
        return missing ? MEDIA_E_FILENOTFOUND : S_OK;
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
}

// ---- IMovieFile -------------------------------------------------------------------------------

HRESULT CMovieFile::SetThumbnailFilename(BSTR thumbnailFilename) noexcept {
    RETURN_IF_NONZERO(thumbnailFilename_.Set(thumbnailFilename));
    return platform::CanOpenForReading(thumbnailFilename_.Utf8().c_str()) ? S_OK
                                                                          : MEDIA_E_FILENOTFOUND;
}

HRESULT CMovieFile::GetThumbnailFilename(BSTR* filename) noexcept {
    return ReturnString(thumbnailFilename_, filename);
}

HRESULT CMovieFile::SetMovieDescription(BSTR description) noexcept {
    return description_.Set(description);
}

HRESULT CMovieFile::GetMovieDescription(BSTR* description) noexcept {
    return ReturnString(description_, description);
}

HRESULT CMovieFile::AddMovieFile(BSTR filename, int encoding) noexcept {
    if (fileCount_ == kMaxMovieFiles) return MEDIA_E_LISTFULL;
    RETURN_IF_NONZERO(movieFiles_[fileCount_].Set(filename));
    encodings_[fileCount_] = encoding;
    ++fileCount_;
    return S_OK;
}

HRESULT CMovieFile::GetNextMovieFile(BSTR* filename, int* encodingRate) noexcept {
    if (enumPosition_ == fileCount_) return MEDIA_E_NOMOREITEMS;
    if (filename && encodingRate) {
        RETURN_IF_NONZERO(ReturnString(movieFiles_[enumPosition_], filename));
        *encodingRate = encodings_[enumPosition_];
    }
    // A call with a null out-pointer still advances, skipping an entry.
    ++enumPosition_;
    return S_OK;
}

HRESULT CMovieFile::ResetMovieFilesEnum() noexcept {
    enumPosition_ = 0;
    return S_OK;
}

HRESULT CMovieFile::SetMovieLength(double duration) noexcept {
    duration_ = duration;
    return S_OK;
}

HRESULT CMovieFile::SetMovieInfo(BSTR name, BSTR copyright, int rating) noexcept {
    RETURN_IF_NONZERO(author_.Set(name));
    RETURN_IF_NONZERO(copyright_.Set(copyright));
    rating_ = rating;
    return S_OK;
}

HRESULT CMovieFile::GetMovieInfo(BSTR* author, BSTR* copyright, int* rating) noexcept {
    if (!author || !copyright || !rating) return E_POINTER;
    // A failure hands out nothing: the author already made is freed, both strings are null.
    BSTR madeAuthor = nullptr;
    BSTR madeCopyright = nullptr;
    HRESULT hr = ReturnString(author_, &madeAuthor);
    if (hr == S_OK) hr = ReturnString(copyright_, &madeCopyright);
    if (hr != S_OK) {
        CoTaskMemFree(madeAuthor);
        *author = nullptr;
        *copyright = nullptr;
        return hr;
    }
    *author = madeAuthor;
    *copyright = madeCopyright;
    *rating = rating_;
    return S_OK;
}

HRESULT CMovieFile::SetCaptureDevice(BSTR captureDevice) noexcept {
    return captureDevice_.Set(captureDevice);
}

HRESULT CMovieFile::GetCaptureDevice(BSTR* captureDevice) noexcept {
    return ReturnString(captureDevice_, captureDevice);
}

}  // namespace zm
