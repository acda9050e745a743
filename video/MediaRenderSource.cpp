// The render source: frames read forward to the requested time and scaled into the image
// atom; audio kept in a queue read about one second ahead and handed out one span at a time.
#include "video/MediaRenderSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/Result.h"
#include "samples/AudioBlock.h"

namespace zm {

namespace {

constexpr int kReadVideo = 1;
constexpr int kReadAudio = 2;
constexpr double kReadAhead = 1.0;  // seconds of audio read beyond the request
constexpr int kOutputDepth = 24;
// Hang guards against a reader whose sample times never advance.
constexpr int kMaxFramesPerRequest = 1'000'000;
constexpr int kMaxStalledFrames = 256;
// A request time this fraction of a frame's length before the frame's start, but no more than
// the cap, counts as on the start. Wider than the rounding of any time base or sample grid
// (a millisecond time base rounds by half a millisecond, 3% of a 60 fps frame), far narrower
// than a frame.
constexpr double kBoundaryFraction = 1.0 / 16.0;
constexpr double kMaxBoundaryTolerance = 0.002;
constexpr std::size_t kMaxStepBytes = std::size_t(256) << 20;

std::atomic<MediaReaderCreator> g_readerCreator{nullptr};

HRESULT CreateDefaultReader(IMediaReader** reader) noexcept {
    return CoCreateInstance(CLSID_MediaReader, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaReader,
                            reinterpret_cast<void**>(reader));
}

HRESULT CreateReader(com::ComPtr<IMediaReader>* out) noexcept {
    MediaReaderCreator create = g_readerCreator.load();
    if (!create) create = &CreateDefaultReader;
    IMediaReader* reader = nullptr;
    const HRESULT hr = create(&reader);
    if (hr != S_OK) {
        if (reader) reader->Release();
        return hr;
    }
    if (!reader) return E_POINTER;
    *out = com::ComPtr<IMediaReader>::Adopt(reader);
    return S_OK;
}

// Frames in a stretch of time at a rate, rounded as span ends are (a stretch too long to
// count gives 0: the caller then skips or pads nothing).
std::int64_t FrameAt(double seconds, int rate) noexcept {
    std::int64_t frames = 0;
    return AudioFrameAt(static_cast<std::uint32_t>(rate), seconds, &frames) ? frames : 0;
}

// Stores an atom in an out-parameter with a new reference.
HRESULT HandOut(IUnknown* atom, IUnknown** out) noexcept {
    atom->AddRef();
    *out = atom;
    return S_OK;
}

}  // namespace

void SetMediaReaderCreator(MediaReaderCreator creator) noexcept { g_readerCreator.store(creator); }

CMediaRenderSource::~CMediaRenderSource() = default;

// ---- IMediaRenderSource ---------------------------------------------------------------------

HRESULT CMediaRenderSource::CreateRenderSource(IUnknown* mediaObject, LONG singleGrab,
                                               double grabTime) noexcept {
    mediaObject_ = com::ComPtr<IUnknown>(mediaObject);
    singleGrab_ = singleGrab;
    grabTime_ = grabTime;
    return S_OK;
}

HRESULT CMediaRenderSource::GetMediaDuration(double* duration) noexcept {
    if (!duration) return E_POINTER;
    if (!reader_ && !delegating_) RETURN_IF_NONZERO(OpenFile());
    ReadTrimPoints();
    if (!videoAvailable_ && !audioAvailable_) {
        fullDuration_ = defaultDuration_;
        duration_ = defaultDuration_;
        *duration = duration_;
        return S_OK;
    }
    double full = 0.0;
    RETURN_IF_NONZERO(reader_->GetDuration(&full));
    fullDuration_ = std::isfinite(full) && full > 0.0 ? full : 0.0;
    duration_ = (trimOut_ - trimIn_) * fullDuration_;
    *duration = duration_;
    return S_OK;
}

HRESULT CMediaRenderSource::GetMediaStreamsAvail(int* mediaStreamsAvail) noexcept {
    return GetStreamsAvail(mediaStreamsAvail);
}

// ---- IMediaSampleSource ---------------------------------------------------------------------

HRESULT CMediaRenderSource::GetSamples(IUnknown** image, IUnknown** audio, double timeStart,
                                       double timeEnd) noexcept {
    if (delegating_) return delegateSource_->GetSamples(image, audio, timeStart, timeEnd);
    // The atoms exist only between BeginRender and EndRender.
    if (!audioAtom_ || !imageAtom_ || !reader_) return MEDIA_E_NOSOURCE;
    if (!std::isfinite(timeStart) || !std::isfinite(timeEnd)) return E_INVALIDARG;
    if (audioAvailable_ && audio) RETURN_IF_NONZERO(DeliverAudio(audio, timeStart, timeEnd));
    if (videoAvailable_ && image) RETURN_IF_NONZERO(DeliverFrame(image, timeStart, timeEnd));
    return S_OK;
}

HRESULT CMediaRenderSource::EndRender() noexcept {
    if (delegating_) return delegateSource_->EndRender();
    if (reader_) {
        if (reading_) {
            RETURN_IF_NONZERO(reader_->StopReading());
            reading_ = false;
        }
        RETURN_IF_NONZERO(reader_->CloseFile());
    }
    ReleasePassState();
    frames_ = nullptr;
    reader_ = nullptr;
    reading_ = false;
    shaper_.Close();
    return S_OK;
}

HRESULT CMediaRenderSource::SetImageFormat(int width, int height) noexcept {
    if (delegating_) return delegateSource_->SetImageFormat(width, height);
    frameWidth_ = width;
    frameHeight_ = height;
    return S_OK;
}

HRESULT CMediaRenderSource::SetAudioFormat(int numChannels, int sampleRate,
                                           int numSampleBits) noexcept {
    if (delegating_) return delegateSource_->SetAudioFormat(numChannels, sampleRate, numSampleBits);
    const PcmFormat format{numChannels, sampleRate, numSampleBits};
    const bool changed = !(format == output_);
    output_ = format;
    // Within a pass the new format takes effect at once: a video segment can only pass the
    // host's format on after its render source has begun. Audio queued in the old format is
    // dropped; the next step lines the stream up with the request time again.
    if (changed && audioAtom_) {
        RETURN_IF_NONZERO(audioAtom_->SetFormat(numChannels, sampleRate, numSampleBits));
        if (audioAvailable_) {
            EmptyAudioQueue();
            audioStarted_ = false;
            RETURN_IF_NONZERO(PrepareAudioShaping());
        }
    }
    return S_OK;
}

HRESULT CMediaRenderSource::BeginRender() noexcept {
    if (!mediaObject_) return MEDIA_E_NOSOURCE;
    if (delegating_) return delegateSource_->BeginRender();
    if (duration_ == -1.0) {
        double duration = 0.0;
        RETURN_IF_NONZERO(GetMediaDuration(&duration));
    }
    if (!reader_) {
        RETURN_IF_NONZERO(OpenFile());
        if (delegating_) return delegateSource_->BeginRender();
    }
    // A pass that was never ended is stopped here, so the new one starts at the trim-in point.
    bool restart = false;
    if (reading_) {
        RETURN_IF_NONZERO(reader_->StopReading());
        reading_ = false;
        restart = true;
    }
    if (singleGrab_ == 0) {
        ReadTrimPoints();
    } else {
        // The grab time is a fraction of the file, like the trim points.
        trimIn_ = std::isfinite(grabTime_) ? grabTime_ : 0.0;
    }
    startPosition_ = fullDuration_ * trimIn_;
    if (trimIn_ != 0.0 || restart) reader_->SeekTo(startPosition_);

    ReleasePassState();
    if (CreateCatalogueObject(CLSID_MediaAtomAudio, &audioAtom_) != S_OK ||
        CreateCatalogueObject(CLSID_MediaAtomImage, &imageAtom_) != S_OK) {
        audioAtom_ = nullptr;
        imageAtom_ = nullptr;
        return MEDIA_E_CREATEATOM;
    }
    RETURN_IF_NONZERO(
        audioAtom_->SetFormat(output_.channels, output_.sampleRate, output_.bitsPerSample));
    if (audioAvailable_) RETURN_IF_NONZERO(PrepareAudioShaping());
    RETURN_IF_NONZERO(reader_->StartReading());
    reading_ = true;
    return imageAtom_->CreateNewImage(1, 1, kOutputDepth, nullptr);
}

HRESULT CMediaRenderSource::GetStreamsAvail(int* streams) noexcept {
    if (!streams) return E_POINTER;
    if (!reader_ && !delegating_) RETURN_IF_NONZERO(OpenFile());
    int mask = 0;
    if (audioAvailable_ || delegating_) mask += SAMPLE_STREAM_AUDIO;
    if (videoAvailable_ || delegating_) mask += SAMPLE_STREAM_IMAGE;
    *streams = mask;
    return S_OK;
}

// ---- opening ----------------------------------------------------------------------------------

HRESULT CMediaRenderSource::OpenFile() noexcept {
    if (!mediaObject_) return MEDIA_E_NOSOURCE;
    delegating_ = false;
    videoAvailable_ = false;
    audioAvailable_ = false;
    com::ComPtr<IMediaObject> object;
    RETURN_IF_NONZERO(com::QueryTo(mediaObject_.get(), &object));
    // Stills and titles are their own sample sources: the reader, which opens picture files
    // too, would make a still a video of one frame.
    GUID type = GUID_NULL;
    object->GetMediaType(&type);
    if (type == IID_IStillImage || type == IID_ITitleImage) return Delegate();
    com::ComPtr<IMediaReader> reader;
    RETURN_IF_NONZERO(CreateReader(&reader));
    BSTR filename = nullptr;
    RETURN_IF_NONZERO(object->GetMediaFilename(&filename));
    const HRESULT opened = reader->OpenFile(filename);
    CoTaskMemFree(filename);

    if (opened != S_OK) {
        // A video segment's own sample source is a render source on itself: never delegate
        // back to it. The reader is let go, so the next request tries the file again.
        if (type == IID_IVideoSegment) return opened;
        return Delegate();
    }

    // A format query that fails for another reason than a missing stream closes the file again.
    auto fail = [&](HRESULT hr) {
        reader->CloseFile();
        videoAvailable_ = false;
        audioAvailable_ = false;
        return hr;
    };
    int channels = 0, rate = 0, bits = 0;
    HRESULT hr = reader->GetAudioFormat(&channels, &rate, &bits);
    if (hr == S_OK) {
        audioAvailable_ = true;
        readerAudio_ = PcmFormat{channels, rate, bits};
    } else if (hr != READER_E_NOAUDIO) {
        return fail(hr);
    }
    int width = 0, height = 0, depth = 0;
    hr = reader->GetVideoFormat(&width, &height, &depth);
    if (hr == S_OK) {
        videoAvailable_ = true;
        readerWidth_ = width;
        readerHeight_ = height;
        readerDepth_ = depth;
    } else if (hr != READER_E_NOVIDEO) {
        return fail(hr);
    }
    frames_ = nullptr;
    if (videoAvailable_) com::QueryTo(reader.get(), &frames_);  // absent: every frame is read
    reader_ = std::move(reader);
    return S_OK;
}

HRESULT CMediaRenderSource::Delegate() noexcept {
    const HRESULT hr = com::QueryTo(mediaObject_.get(), &delegateSource_);
    if (hr == S_OK) delegating_ = true;
    return hr;
}

void CMediaRenderSource::ReadTrimPoints() noexcept {
    trimIn_ = 0.0;
    trimOut_ = 1.0;
    com::ComPtr<ITrimMedia> trim;
    if (com::QueryTo(mediaObject_.get(), &trim) != S_OK) return;
    double in = 0.0, out = 1.0;
    if (trim->GetTrimPoints(&in, &out) != S_OK || !std::isfinite(in) || !std::isfinite(out)) return;
    trimIn_ = in;
    trimOut_ = out;
}

HRESULT CMediaRenderSource::PrepareAudioShaping() noexcept {
    return shaper_.Open(readerAudio_, output_);
}

// ---- audio --------------------------------------------------------------------------------------

void CMediaRenderSource::EmptyAudioQueue() noexcept {
    audioQueue_.clear();
    queuePosition_ = 0;
}

HRESULT CMediaRenderSource::FillAudioQueue(double readAhead) noexcept {
    const double last = audioQueue_.empty() ? 0.0 : audioQueue_.back().endTime;
    EmptyAudioQueue();
    const double target = last + readAhead;
    double reached = last;
    // Bounds one fill to a few seconds of audio, even when the reader's times do not advance or
    // lie far before the request: the caller then reads on a fill at a time.
    const double perSecond = double(std::max(output_.BlockAlign(), 1)) * output_.sampleRate;
    const double maxBytes = (kReadAhead + 2.0) * perSecond * 2.0 + double(1 << 20);
    double bytes = 0.0;
    try {
        while (reached < target && !audioEnded_ && bytes < maxBytes) {
            void* data = nullptr;
            LONG size = 0;
            double start = 0.0, end = 0.0;
            const HRESULT hr = reader_->ReadSample(kReadAudio, &data, &size, &start, &end);
            TaskBlock block(data, size > 0 ? std::size_t(size) : 0);
            if (hr == READER_E_NOSAMPLE) break;
            if (hr == READER_E_ENDOFSTREAM || (hr == S_OK && !data)) {
                audioEnded_ = true;
                // What a resampler still holds is the last audio of the stream.
                AudioChunk tail;
                RETURN_IF_NONZERO(shaper_.Flush(&tail.data));
                if (tail.data.size() > 0) {
                    tail.startTime = reached;
                    tail.endTime =
                        reached +
                        double(tail.data.size() / std::size_t(std::max(output_.BlockAlign(), 1))) /
                            output_.sampleRate;
                    audioQueue_.push_back(std::move(tail));
                }
                break;
            }
            if (hr != S_OK) return hr;
            AudioChunk chunk;
            RETURN_IF_NONZERO(shaper_.Shape(std::move(block), &chunk.data));
            if (!std::isfinite(start)) start = reached;
            if (!std::isfinite(end) || end < start) end = start;
            chunk.startTime = start;
            chunk.endTime = end;
            bytes += double(chunk.data.size());
            audioQueue_.push_back(std::move(chunk));
            reached = std::max(reached, end);
        }
    } catch (...) {
        return MEDIA_E_OUTOFMEMORY;
    }
    queuePosition_ = 0;
    return S_OK;
}

HRESULT CMediaRenderSource::DeliverAudio(IUnknown** audio, double timeStart,
                                         double timeEnd) noexcept {
    // The step is sized from the span's absolute ends in the output format, so contiguous
    // spans add up exactly; the atom is given a length that makes it take exactly these frames.
    // A format set during the pass that no converter takes delivers nothing.
    if (!output_.Valid()) return MEDIA_E_AUDIOCONVERT;
    std::int64_t frames = 0;
    RETURN_IF_NONZERO(
        AudioSpanFrames(std::uint32_t(output_.sampleRate), timeStart, timeEnd, &frames));
    const std::size_t align = std::size_t(std::max(output_.BlockAlign(), 1));
    if (std::uint64_t(frames) > kMaxStepBytes / align) return MEDIA_E_OUTOFMEMORY;
    const std::size_t stepBytes = std::size_t(frames) * align;
    const double timeLength = AudioBlockTimeLength(DerivePcmBlockFormat(output_), frames);

    if (queuePosition_ >= audioQueue_.size() && !audioEnded_)
        RETURN_IF_NONZERO(FillAudioQueue(timeStart + kReadAhead));

    auto silence = [&]() -> HRESULT {
        RETURN_IF_NONZERO(audioAtom_->CreateNewAudioSample(timeLength, nullptr));
        return HandOut(audioAtom_.get(), audio);
    };
    if (queuePosition_ >= audioQueue_.size()) return silence();

    // The first audio of a pass is lined up with the request time: silence while the request
    // lies before the first chunk, and what the reader decoded before the request is skipped.
    std::size_t leadBytes = 0;
    if (!audioStarted_) {
        const AudioChunk& first = audioQueue_[queuePosition_];
        if (timeEnd <= first.startTime) return silence();
        if (timeStart < first.startTime) {
            leadBytes = std::min<std::size_t>(
                std::size_t(std::max<std::int64_t>(
                    FrameAt(first.startTime - timeStart, output_.sampleRate), 0)) *
                    align,
                stepBytes);
        } else {
            while (queuePosition_ < audioQueue_.size()) {
                AudioChunk& c = audioQueue_[queuePosition_];
                if (c.endTime > timeStart) {
                    const std::int64_t skip = std::max<std::int64_t>(
                        FrameAt(timeStart - c.startTime, output_.sampleRate), 0);
                    c.consumed = std::min(c.data.size(), std::size_t(skip) * align);
                    if (c.Left() > 0) break;
                }
                ++queuePosition_;
                if (queuePosition_ >= audioQueue_.size() && !audioEnded_)
                    RETURN_IF_NONZERO(FillAudioQueue(kReadAhead));
            }
            if (queuePosition_ >= audioQueue_.size()) return silence();
        }
        audioStarted_ = true;
    }

    AudioChunk& current = audioQueue_[queuePosition_];
    const void* data = nullptr;
    if (leadBytes == 0 && current.Left() >= stepBytes) {
        data = current.data.data() + current.consumed;
        current.consumed += stepBytes;
    } else {
        if (mixBuffer_.size() < stepBytes || mixBuffer_.empty()) {
            mixBuffer_ = TaskBlock::Allocate(stepBytes);
            if (mixBuffer_.empty()) return MEDIA_E_OUTOFMEMORY;
        }
        std::memset(mixBuffer_.data(), 0, stepBytes);
        std::size_t filled = leadBytes;
        while (filled < stepBytes && queuePosition_ < audioQueue_.size()) {
            AudioChunk& c = audioQueue_[queuePosition_];
            const std::size_t take = std::min(stepBytes - filled, c.Left());
            if (take > 0) std::memcpy(mixBuffer_.data() + filled, c.data.data() + c.consumed, take);
            c.consumed += take;
            filled += take;
            if (filled >= stepBytes) break;
            ++queuePosition_;
            if (queuePosition_ >= audioQueue_.size() && !audioEnded_)
                RETURN_IF_NONZERO(FillAudioQueue(kReadAhead));
        }
        data = mixBuffer_.data();
    }
    RETURN_IF_NONZERO(audioAtom_->CreateNewAudioSample(timeLength, const_cast<void*>(data)));
    return HandOut(audioAtom_.get(), audio);
}

// ---- video --------------------------------------------------------------------------------------

double CMediaRenderSource::BoundaryTolerance(double start, double end) noexcept {
    const double length = end - start;
    if (!(length > 0.0)) return 0.0;
    return std::min(length * kBoundaryFraction, kMaxBoundaryTolerance);
}

HRESULT CMediaRenderSource::ReadNextFrame() noexcept {
    void* data = nullptr;
    LONG size = 0;
    double start = frameEnd_, end = frameEnd_;
    const HRESULT hr = reader_->ReadSample(kReadVideo, &data, &size, &start, &end);
    TaskBlock block(data, size > 0 ? std::size_t(size) : 0);
    if (hr == READER_E_NOSAMPLE) return hr;
    if (hr == READER_E_ENDOFSTREAM) {
        videoEnded_ = true;
        return hr;
    }
    if (hr != S_OK) return hr;
    // A frame without usable times follows the one before it.
    if (!std::isfinite(start)) start = frameHeld_ ? frameEnd_ : 0.0;
    if (!std::isfinite(end) || end < start) end = start;
    nextFrame_.bits = std::move(block);
    nextFrame_.start = start;
    nextFrame_.end = end;
    nextHeld_ = true;
    return S_OK;
}

HRESULT CMediaRenderSource::DeliverShownFrame(IUnknown** image, double timeStart,
                                              double timeEnd) noexcept {
    if (frameWidth_ <= 0 || frameHeight_ <= 0 ||
        std::int64_t{frameWidth_} * frameHeight_ * 3 > INT32_MAX)
        return S_FALSE;
    const std::size_t bytes = std::size_t(frameWidth_) * std::size_t(frameHeight_) * 3;
    if (shownBits_.size() != bytes) {
        if (!shownBits_.FreeAndAllocate(bytes)) return MEDIA_E_OUTOFMEMORY;
        std::memset(shownBits_.data(), 0, bytes);
    }
    double start = 0.0, end = 0.0;
    // Spans follow one another: the next one starts where this one ends.
    const double until = timeEnd > timeStart ? timeEnd : timeStart;
    const HRESULT hr = frames_->ReadFrameAt(timeStart, until, frameWidth_, frameHeight_,
                                            shownBits_.data(), LONG(bytes), &start, &end);
    HRESULT made;
    if (hr == S_OK || hr == S_FALSE) {
        made =
            imageAtom_->CreateNewImage(frameWidth_, frameHeight_, kOutputDepth, shownBits_.data());
    } else if (hr == READER_E_ENDOFSTREAM) {
        made = imageAtom_->CreateNewImage(frameWidth_, frameHeight_, kOutputDepth, nullptr);
    } else {
        return hr;
    }
    RETURN_IF_NONZERO(made);
    return HandOut(imageAtom_.get(), image);
}

HRESULT CMediaRenderSource::DeliverFrame(IUnknown** image, double timeStart,
                                         double timeEnd) noexcept {
    if (frames_) {
        const HRESULT hr = DeliverShownFrame(image, timeStart, timeEnd);
        if (hr != S_FALSE) return hr;
    }
    // The frame shown at timeStart is the last one, in display order, that starts at or before
    // it. Frames are read forward only, one ahead of the frame held, so the next frame's own
    // start decides when it replaces the held one; a time within a small fraction of a frame
    // before a start counts as on it, so that times rounded on the way (spans added up, a
    // sample grid, a time base) do not fall back to the frame before.
    int reads = 0, stalled = 0;
    for (;;) {
        if (!nextHeld_) {
            if (videoEnded_ || reads++ >= kMaxFramesPerRequest || stalled >= kMaxStalledFrames)
                break;
            const HRESULT hr = ReadNextFrame();
            if (hr == READER_E_NOSAMPLE || hr == READER_E_ENDOFSTREAM) break;  // held frame stays
            if (hr != S_OK) return hr;
        }
        // Before the first frame the stream starts with it.
        const bool due =
            !frameHeld_ ||
            timeStart >= nextFrame_.start - BoundaryTolerance(nextFrame_.start, nextFrame_.end);
        if (!due) break;
        stalled = frameHeld_ && !(nextFrame_.end > frameEnd_) ? stalled + 1 : 0;
        frameBuffer_ = std::move(nextFrame_.bits);
        frameStart_ = nextFrame_.start;
        frameEnd_ = nextFrame_.end;
        frameHeld_ = true;
        nextHeld_ = false;
    }
    // From the end of the last frame on the stream has ended: black. (No tolerance here: a
    // time rounded a little below the end keeps the last frame rather than flashing black.)
    if (videoEnded_ && !nextHeld_ && frameHeld_ && timeStart >= frameEnd_) frameBuffer_.reset();

    // The frame must hold the reader's format; measured by division, so no format overflows.
    const std::uint64_t pixelBytes = readerDepth_ >= 8 ? std::uint64_t(readerDepth_ / 8) : 0;
    const bool usable = !frameBuffer_.empty() && readerWidth_ > 0 && readerHeight_ > 0 &&
                        pixelBytes > 0 &&
                        std::uint64_t(readerWidth_) * std::uint64_t(readerHeight_) <=
                            frameBuffer_.size() / pixelBytes;
    HRESULT hr;
    if (usable) {
        hr = imageAtom_->StretchCopyImage(readerWidth_, readerHeight_, readerDepth_,
                                          frameBuffer_.data(), frameWidth_, frameHeight_,
                                          kOutputDepth);
    } else {
        hr = imageAtom_->CreateNewImage(frameWidth_, frameHeight_, kOutputDepth, nullptr);
    }
    RETURN_IF_NONZERO(hr);
    return HandOut(imageAtom_.get(), image);
}

void CMediaRenderSource::ReleasePassState() noexcept {
    EmptyAudioQueue();
    audioEnded_ = false;
    videoEnded_ = false;
    audioStarted_ = false;
    mixBuffer_.reset();
    frameBuffer_.reset();
    shownBits_.reset();
    frameStart_ = -1.0;
    frameEnd_ = -1.0;
    frameHeld_ = false;
    nextFrame_ = {};
    nextHeld_ = false;
    audioAtom_ = nullptr;
    imageAtom_ = nullptr;
}

}  // namespace zm
