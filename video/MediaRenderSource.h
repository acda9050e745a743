// The render source: turns one media object into a sample source by reading its file through
// the media reader component, or by passing requests on to the object's own sample source
// when the reader cannot open the file.
#pragma once

#include <deque>

#include "ZorvanMedia.h"
#include "ZorvanReader.h"
#include "ZorvanShared.h"
#include "core/TaskBlock.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"
#include "samples/SampleSource.h"
#include "video/ReaderAudioShaper.h"

namespace zm {

// How a render source obtains its media reader. The default creates the reader component by
// its class identifier; tests and hosts with a reader of their own may install another.
using MediaReaderCreator = HRESULT (*)(IMediaReader** reader);
void SetMediaReaderCreator(MediaReaderCreator creator) noexcept;  // null: the default

class CMediaRenderSource final : public com::Object<CMediaRenderSource, IMediaRenderSource,
                                                    com::DispatchVia<IMediaRenderSource>,
                                                    IMediaSampleSource, IConnectionPointContainer> {
public:
    ~CMediaRenderSource();

    // IMediaRenderSource
    HRESULT CreateRenderSource(IUnknown* mediaObject, LONG singleGrab,
                               double grabTime) noexcept override;
    HRESULT GetMediaDuration(double* duration) noexcept override;
    HRESULT GetMediaStreamsAvail(int* mediaStreamsAvail) noexcept override;

    // IMediaSampleSource
    ZM_DECL_IMediaSampleSource()

        private :
        // One block of decoded audio, already in the output format.
        struct AudioChunk {
        TaskBlock data;
        double startTime = 0.0;
        double endTime = 0.0;
        std::size_t consumed = 0;  // bytes already delivered
        std::size_t Left() const noexcept { return data.size() - consumed; }
    };

    HRESULT OpenFile() noexcept;
    HRESULT Delegate() noexcept;
    void ReadTrimPoints() noexcept;
    HRESULT PrepareAudioShaping() noexcept;
    HRESULT FillAudioQueue(double readAhead) noexcept;
    HRESULT DeliverAudio(IUnknown** audio, double timeStart, double timeEnd) noexcept;
    HRESULT DeliverFrame(IUnknown** image, double timeStart, double timeEnd) noexcept;
    // The same through the reader's IMediaReaderFrames: the reader picks the frame and writes
    // it at the output size; the span's end tells it where the next span will start. S_FALSE
    // when the output size is not one it writes.
    HRESULT DeliverShownFrame(IUnknown** image, double timeStart, double timeEnd) noexcept;
    // Reads the frame after the held one into nextFrame_; the reader's code otherwise.
    HRESULT ReadNextFrame() noexcept;
    // How far before a frame's start a request still counts as on it.
    static double BoundaryTolerance(double start, double end) noexcept;
    void EmptyAudioQueue() noexcept;
    void ReleasePassState() noexcept;

    std::deque<AudioChunk> audioQueue_;
    com::ComPtr<IUnknown> mediaObject_;
    com::ComPtr<IMediaReader> reader_;  // held only while the file is open
    // The reader's frame picking, when it offers it (the reader module does; others need not).
    com::ComPtr<IMediaReaderFrames> frames_;
    TaskBlock shownBits_;  // the frame the reader wrote last, at the output size
    double frameStart_ = -1.0;
    double frameEnd_ = -1.0;
    TaskBlock frameBuffer_;
    bool frameHeld_ = false;  // a frame of this pass was taken (frameBuffer_ is empty once ended)
    // The frame after the held one, read ahead: it replaces the held frame once the request
    // reaches its start.
    struct VideoFrame {
        TaskBlock bits;
        double start = -1.0;
        double end = -1.0;
    };
    VideoFrame nextFrame_;
    bool nextHeld_ = false;
    TaskBlock mixBuffer_;
    int readerWidth_ = 0, readerHeight_ = 0, readerDepth_ = 0;
    PcmFormat readerAudio_{0, 0, 0};
    int frameWidth_ = 320, frameHeight_ = 240;
    PcmFormat output_;
    com::ComPtr<IMediaAtomAudio> audioAtom_;
    com::ComPtr<IMediaAtomImage> imageAtom_;
    std::size_t queuePosition_ = 0;  // index into audioQueue_; == size() means none
    bool audioEnded_ = false;
    bool videoEnded_ = false;
    bool audioStarted_ =
        false;              // a pass delivered its first audio bytes: later steps are continuous
    bool reading_ = false;  // StartReading was called and not yet stopped
    com::ComPtr<IMediaSampleSource> delegateSource_;
    double trimIn_ = 0.0, trimOut_ = 1.0;
    double duration_ = -1.0;
    double fullDuration_ = 0.0;
    double startPosition_ = 0.0;
    double grabTime_ = 0.0;
    LONG singleGrab_ = 0;
    double defaultDuration_ = 5.0;
    bool videoAvailable_ = false;
    bool audioAvailable_ = false;
    bool delegating_ = false;
    ReaderAudioShaper shaper_;
};

}  // namespace zm
