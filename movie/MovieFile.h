// The description of a finished movie: up to four encoded files with their encoding rates, a
// thumbnail picture, a description, its length, author, copyright, rating and capture device.
#pragma once

#include <array>

#include "ZorvanMedia.h"
#include "core/MediaObjectMethods.h"
#include "core/MediaString.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace zm {

// Keeps one movie's record in a single set of private members and exposes it through two COM
// interfaces, IMediaObject and IMovieFile. File names and encoding rates sit in two fixed arrays
// of equal size. The enumeration position is stored in the object and GetNextMovieFile takes no
// index, so callers walking the list on one object share a single cursor. The overrides are
// noexcept, so an exception escaping one would end the process, and failures have to travel as
// HRESULT values.
class CMovieFile final
    : public com::Object<CMovieFile, com::Impl<IMediaObject, MediaObjectImpl<&IID_IMovieFile>>,
                         IMovieFile, com::DispatchVia<IMovieFile>, IConnectionPointContainer> {
public:
    using EventList = com::Events<_IMediaObjectEvents, _IEditObjectEvents>;
    // Sizes both movieFiles_ and encodings_, so the two arrays change length together; with 4, the
    // valid indexes are 0 to 3.
    static constexpr int kMaxMovieFiles = 4;

    ~CMovieFile();

    // IMediaObject: name and kind from the mixin
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override;
    HRESULT GetMediaFilename(BSTR* filename) noexcept override;
    HRESULT SetMediaFilename(BSTR filename) noexcept override;
    HRESULT SaveToDisk(int fileHandle) noexcept override;
    HRESULT LoadFromDisk(int fileHandle) noexcept override;
    HRESULT Delete() noexcept override;
    HRESULT GetMediaDuration(double* duration) noexcept override;
    HRESULT SetSelected(LONG selected) noexcept override;

    // IMovieFile
    HRESULT SetThumbnailFilename(BSTR thumbnailFilename) noexcept override;
    HRESULT GetThumbnailFilename(BSTR* filename) noexcept override;
    HRESULT SetMovieDescription(BSTR description) noexcept override;
    HRESULT GetMovieDescription(BSTR* description) noexcept override;
    HRESULT AddMovieFile(BSTR filename, int encoding) noexcept override;
    HRESULT GetNextMovieFile(BSTR* filename, int* encodingRate) noexcept override;
    HRESULT ResetMovieFilesEnum() noexcept override;
    HRESULT SetMovieLength(double duration) noexcept override;
    HRESULT SetMovieInfo(BSTR name, BSTR copyright, int rating) noexcept override;
    HRESULT GetMovieInfo(BSTR* author, BSTR* copyright, int* rating) noexcept override;
    HRESULT SetCaptureDevice(BSTR captureDevice) noexcept override;
    HRESULT GetCaptureDevice(BSTR* captureDevice) noexcept override;

private:
    MediaString thumbnailFilename_;
    std::array<MediaString, kMaxMovieFiles> movieFiles_;
    // The braces zero all the rates; without them a std::array of int could start with
    // indeterminate values.
    std::array<int, kMaxMovieFiles> encodings_{};
    double duration_ = 0.0;
    MediaString description_;
    // Holds a counted reference, released when this object is destroyed.
    com::ComPtr<IPicture> picture_;
    int enumPosition_ = 0;
    int fileCount_ = 0;
    bool deleteFiles_ = false;
    LONG selected_ = 0;
    int rating_ = 0;
    MediaString author_;
    MediaString copyright_;
    MediaString captureDevice_;
};

}  // namespace zm
