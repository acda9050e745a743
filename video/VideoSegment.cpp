// The video segment.
#include "video/VideoSegment.h"

#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/Result.h"

namespace zm {

namespace {
using namespace dispid;
// Presents a stretch of a video file, bounded by two edit points, as a source of samples. File
// questions go to the video file object, sample questions to a render source that exists from
// BeginRender to EndRender. The render source sees the segment through a small link object, which
// the segment cuts off when it is destroyed. Image and audio formats are remembered outside a pass
// and handed to each new render source before it begins. BeginRender must therefore come before
// GetSamples, while formats may be set at any time.
constexpr int kEditInFlag = 1;
constexpr int kEditOutFlag = 2;
}  // namespace

// The media object a segment's render source is given: it answers for the segment (file
// name, media type, edit points) while the segment lives, and holds no reference to it.
class SegmentLink final : public com::Object<SegmentLink, IMediaObject, ITrimMedia> {
public:
    // Must run before the link is handed to a render source; until then the forwarded questions
    // answer MEDIA_E_NOSOURCE.
    void Attach(CVideoSegment* segment) noexcept { segment_ = segment; }
    // From here on the link may outlive the segment, and its methods answer without touching it.
    void Detach() noexcept { segment_ = nullptr; }

    HRESULT GetMediaIcon(IUnknown** icon) noexcept override {
        return segment_ ? segment_->GetMediaIcon(icon) : MEDIA_E_NOSOURCE;
    }
    HRESULT GetSmallMediaIcon(IUnknown** icon) noexcept override {
        return segment_ ? segment_->GetSmallMediaIcon(icon) : MEDIA_E_NOSOURCE;
    }
    HRESULT GetMediaName(BSTR* name) noexcept override {
        return segment_ ? segment_->GetMediaName(name) : MEDIA_E_NOSOURCE;
    }
    HRESULT SetMediaName(BSTR name) noexcept override {
        return segment_ ? segment_->SetMediaName(name) : MEDIA_E_NOSOURCE;
    }
    HRESULT GetMediaFilename(BSTR* filename) noexcept override {
        return segment_ ? segment_->GetMediaFilename(filename) : MEDIA_E_NOSOURCE;
    }
    HRESULT SetMediaFilename(BSTR filename) noexcept override {
        return segment_ ? segment_->SetMediaFilename(filename) : MEDIA_E_NOSOURCE;
    }
    // Always a video segment's type, so a render source never passes requests back to it.
    HRESULT GetMediaType(GUID* type) noexcept override {
        // Needs no segment, so the answer is the same after Detach.
        if (!type) return E_POINTER;
        *type = IID_IVideoSegment;
        return S_OK;
    }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaInfo(IUnknown** info) noexcept override {
        return segment_ ? segment_->GetMediaInfo(info) : MEDIA_E_NOSOURCE;
    }
    HRESULT SaveToDisk(int) noexcept override { return S_OK; }
    HRESULT LoadFromDisk(int) noexcept override { return S_OK; }
    // With the segment gone there is nothing left to delete, so this counts as success rather than
    // MEDIA_E_NOSOURCE; SetSelected does the same.
    HRESULT Delete() noexcept override { return segment_ ? segment_->Delete() : S_OK; }
    HRESULT GetMediaDuration(double* duration) noexcept override {
        return segment_ ? segment_->GetMediaDuration(duration) : MEDIA_E_NOSOURCE;
    }
    HRESULT SetSelected(LONG selected) noexcept override {
        return segment_ ? segment_->SetSelected(selected) : S_OK;
    }
    // Asks the segment each time and keeps no copy, so a change made through SetEditPoints shows
    // in the next answer.
    HRESULT GetTrimPoints(double* trimIn, double* trimOut) noexcept override {
        return segment_ ? segment_->GetTrimPoints(trimIn, trimOut) : MEDIA_E_NOSOURCE;
    }

private:
    // A counted reference here would close a ring if the render source keeps the link: segment,
    // render source, link and back to the segment, with none of them ever freed.
    CVideoSegment* segment_ = nullptr;
};

CVideoSegment::~CVideoSegment() {
    if (link_) {
        // Detached before the release, because a render source may still hold the link and would
        // otherwise reach a destroyed segment through it.
        link_->Detach();
        link_->Release();
    }
}

// Gives the video file's IMediaObject side with a reference of its own, so the file object stays
// alive through the caller's call even if the segment lets go of it meanwhile. Null means there is
// no file, and callers have to test for it.
com::ComPtr<IMediaObject> CVideoSegment::FileObject() const noexcept {
    com::ComPtr<IMediaObject> object;
    if (videoFile_) videoFile_.As(&object);
    return object;
}

// ---- ITrimMedia -----------------------------------------------------------------------------

HRESULT CVideoSegment::GetTrimPoints(double* trimIn, double* trimOut) noexcept {
    return GetEditPoints(trimIn, trimOut);
}

// ---- IMediaSampleSource ---------------------------------------------------------------------

HRESULT CVideoSegment::PassSource(com::ComPtr<IMediaSampleSource>* out) const noexcept {
    // The member is held by its render source interface; the sample calls belong to another
    // interface of the same object, which is asked for here. Outside a pass there is nothing to
    // ask.
    if (!renderSource_) return MEDIA_E_NOSOURCE;
    return renderSource_.As(out);
}

HRESULT CVideoSegment::GetSamples(IUnknown** image, IUnknown** audio, double timeStart,
                                  double timeEnd) noexcept {
    com::ComPtr<IMediaSampleSource> source;
    RETURN_IF_NONZERO(PassSource(&source));
    return source->GetSamples(image, audio, timeStart, timeEnd);
}

HRESULT CVideoSegment::EndRender() noexcept {
    // Ending without a pass is a success, so a repeated EndRender does no harm.
    if (!renderSource_) return S_OK;
    com::ComPtr<IMediaSampleSource> source;
    RETURN_IF_NONZERO(PassSource(&source));
    // If the render source fails to end, the return here keeps it, and EndRender can be called
    // again.
    RETURN_IF_NONZERO(source->EndRender());
    renderSource_ = nullptr;
    return S_OK;
}

HRESULT CVideoSegment::SetImageFormat(int width, int height) noexcept {
    // Remembered even without a pass, because BeginRender hands the size to the render source it
    // creates. During a pass the running source is told as well.
    frameWidth_ = width;
    frameHeight_ = height;
    if (!renderSource_) return S_OK;
    com::ComPtr<IMediaSampleSource> source;
    RETURN_IF_NONZERO(PassSource(&source));
    return source->SetImageFormat(width, height);
}

HRESULT CVideoSegment::SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept {
    // Kept for later passes in the same way as the image size.
    outputAudio_ = {numChannels, sampleRate, numSampleBits};
    if (!renderSource_) return S_OK;
    com::ComPtr<IMediaSampleSource> source;
    RETURN_IF_NONZERO(PassSource(&source));
    return source->SetAudioFormat(numChannels, sampleRate, numSampleBits);
}

HRESULT CVideoSegment::NewRenderSource(com::ComPtr<IMediaRenderSource>* out) noexcept {
    RETURN_IF_NONZERO(CreateCatalogueObject(CLSID_MediaRenderSource, out));
    // The render source reads the file name, the edit points and the media type through the
    // link, which answers for the segment.
    if (!link_) {
        // Made once and shared by the render sources of later passes and duration queries. The
        // segment owns this reference and gives it up in the destructor.
        RETURN_IF_NONZERO(SegmentLink::Make(&link_));
        link_->Attach(this);
    }
    return (*out)->CreateRenderSource(static_cast<IMediaObject*>(link_), 0, 0.0);
}

HRESULT CVideoSegment::BeginRender() noexcept {
    // A pass that was not ended is dropped; a pass that fails to begin keeps its render source
    // until EndRender or the next BeginRender, as any pass does.
    renderSource_ = nullptr;
    // Created straight into the member, so PassSource below finds it.
    RETURN_IF_NONZERO(NewRenderSource(&renderSource_));
    com::ComPtr<IMediaSampleSource> source;
    RETURN_IF_NONZERO(PassSource(&source));
    // Both formats are set before the source begins, so the pass starts with the values last given
    // to the segment.
    RETURN_IF_NONZERO(source->SetImageFormat(frameWidth_, frameHeight_));
    RETURN_IF_NONZERO(source->SetAudioFormat(outputAudio_.channels, outputAudio_.sampleRate,
                                             outputAudio_.bitsPerSample));
    return source->BeginRender();
}

HRESULT CVideoSegment::GetStreamsAvail(int* streams) noexcept {
    // Both streams are reported without opening the file, so the answer does not tell whether this
    // file has sound.
    if (!streams) return E_POINTER;
    *streams = SAMPLE_STREAM_IMAGE | SAMPLE_STREAM_AUDIO;
    return S_OK;
}

// ---- IMediaObject ---------------------------------------------------------------------------

HRESULT CVideoSegment::GetMediaIcon(IUnknown** icon) noexcept {
    // This and the other file questions below are answered by the file object, so segments made
    // from the same file object share its icons and path.
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return MEDIA_E_NOSOURCE;
    return file->GetMediaIcon(icon);
}

HRESULT CVideoSegment::GetSmallMediaIcon(IUnknown** icon) noexcept {
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return MEDIA_E_NOSOURCE;
    return file->GetSmallMediaIcon(icon);
}

HRESULT CVideoSegment::GetMediaFilename(BSTR* filename) noexcept {
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return MEDIA_E_NOSOURCE;
    return file->GetMediaFilename(filename);
}

HRESULT CVideoSegment::SetMediaFilename(BSTR filename) noexcept {
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return MEDIA_E_NOSOURCE;
    // Changes the path of the file object itself, so another segment on that object sees it too.
    // The segment's own name stays as it is.
    return file->SetMediaFilename(filename);
}

HRESULT CVideoSegment::GetMediaInfo(IUnknown** mediaInfo) noexcept {
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return MEDIA_E_NOSOURCE;
    return file->GetMediaInfo(mediaInfo);
}

// A video segment has no record in the project file.
HRESULT CVideoSegment::SaveToDisk(int) noexcept { return S_OK; }

HRESULT CVideoSegment::LoadFromDisk(int) noexcept { return S_OK; }

void CVideoSegment::LetGoAndAskForRelease() noexcept {
    // The file is dropped before the events go out, so a listener that calls back already finds a
    // segment without a file. Both event interfaces are used, to reach listeners on either one.
    videoFile_ = nullptr;
    Fire<_IMediaObjectEvents>(kMediaRequestRelease, Identity());
    Fire<_IEditObjectEvents>(kEditRequestRelease, Identity());
}

HRESULT CVideoSegment::Delete() noexcept {
    LetGoAndAskForRelease();
    return S_OK;
}

HRESULT CVideoSegment::GetMediaDuration(double* duration) noexcept {
    // A render source of its own, so a pass in progress is not disturbed.
    com::ComPtr<IMediaRenderSource> source;
    // The new source works through the same link, so it sees the current file name and edit
    // points, and it is let go on return.
    RETURN_IF_NONZERO(NewRenderSource(&source));
    return source->GetMediaDuration(duration);
}

HRESULT CVideoSegment::SetSelected(LONG selected) noexcept {
    // Stored before the events are fired, so the segment already has its new state when listeners
    // run.
    selected_ = selected;
    Fire<_IMediaObjectEvents>(kMediaObjectSetSelected, Identity(), selected);
    Fire<_IEditObjectEvents>(kEditObjectSetSelected, Identity(), selected);
    return S_OK;
}

// ---- IVideoSegment --------------------------------------------------------------------------

HRESULT CVideoSegment::CreateVideoSegment(IUnknown* videoFile, float timeIn,
                                          float timeOut) noexcept {
    // The old file goes first: if the new object is not a video file, the segment is left with no
    // file and its former edit points.
    videoFile_ = nullptr;
    if (videoFile) RETURN_IF_NONZERO(com::QueryTo(videoFile, &videoFile_));
    editIn_ = double(timeIn);
    editOut_ = double(timeOut);
    // A null videoFile is allowed and gives a segment that has edit points but no file and keeps
    // its name.
    if (!videoFile_) return S_OK;
    com::ComPtr<IMediaObject> file = FileObject();
    if (!file) return E_NOINTERFACE;
    BSTR name = nullptr;
    RETURN_IF_NONZERO(file->GetMediaName(&name));
    // The result is held back so that the name is freed whether or not setting it worked.
    const HRESULT hr = SetMediaName(name);
    CoTaskMemFree(name);
    return hr;
}

HRESULT CVideoSegment::RequestRelease(IUnknown*) noexcept {
    // The argument is ignored; the effect is the same as that of Delete.
    LetGoAndAskForRelease();
    return S_OK;
}

HRESULT CVideoSegment::SetEditPoints(int flags, double editIn, double editOut) noexcept {
    // The flags choose which ends change: 1 sets the in point, 2 the out point and 3 both, while 0
    // changes nothing. Values are stored as given, without a check of range or order.
    if (flags & kEditInFlag) editIn_ = editIn;
    if (flags & kEditOutFlag) editOut_ = editOut;
    return S_OK;
}

HRESULT CVideoSegment::GetEditPoints(double* editIn, double* editOut) noexcept {
    // Either pointer may be null when the caller wants only one end.
    if (editIn) *editIn = editIn_;
    if (editOut) *editOut = editOut_;
    return S_OK;
}

HRESULT CVideoSegment::ReleaseFromFile() noexcept {
    // Drops the file without firing events, unlike Delete. The segment stays with its holders, and
    // file questions such as its path then answer MEDIA_E_NOSOURCE.
    videoFile_ = nullptr;
    return S_OK;
}

HRESULT CVideoSegment::CreateFromFile(BSTR filename) noexcept {
    com::ComPtr<IMediaObject> file;
    RETURN_IF_NONZERO(CreateCatalogueObject(CLSID_videoFile, &file));
    // A failure up to this point leaves the segment's present file and edit points alone.
    RETURN_IF_NONZERO(file->SetMediaFilename(filename));
    // The segment takes a reference of its own to the new file object, so the local one can go on
    // return. The edit points start at 0 and 1.
    return CreateVideoSegment(file.get(), 0.0f, 1.0f);
}

HRESULT CVideoSegment::GetCaptureDevice(BSTR* captureDevice) noexcept {
    if (!videoFile_) return S_OK;
    return videoFile_->GetCaptureDevice(captureDevice);
}

}  // namespace zm
