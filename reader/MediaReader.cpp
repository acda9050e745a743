// The nine reader operations over one video and one audio stream of the file.
#include "reader/MediaReader.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

#include "reader/ReaderCodes.h"
#include "reader/StreamEnd.h"
#include "runtime/Text.h"

namespace reader {

namespace {

// The stream of a kind that the reader delivers: FFmpeg's best choice when it can be decoded,
// else the first that can. A cover picture is not video.
int PickStream(const AVFormatContext* fmt, AVMediaType type) {
    auto usable = [&](int i) {
        const AVStream* st = fmt->streams[i];
        return st->codecpar->codec_type == type &&
               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
               avcodec_find_decoder(st->codecpar->codec_id) != nullptr;
    };
    const int best =
        av_find_best_stream(const_cast<AVFormatContext*>(fmt), type, -1, -1, nullptr, 0);
    if (best >= 0 && usable(best)) return best;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (usable(static_cast<int>(i))) return static_cast<int>(i);
    return -1;
}

// The component logs nothing: FFmpeg's messages about damaged data stay quiet unless
// ZORVAN_FFMPEG_LOG is set (for a developer tracing a file).
void QuietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!std::getenv("ZORVAN_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
    });
}

double SecondsOf(std::int64_t t) { return static_cast<double>(t) / AV_TIME_BASE; }

// The whole file's duration from its header: the container's, else the longest of the chosen
// streams'.
double HeaderDuration(const AVFormatContext* fmt, int video, int audio) {
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) return SecondsOf(fmt->duration);
    double longest = 0.0;
    for (int i : {video, audio}) {
        if (i < 0) continue;
        const AVStream* st = fmt->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            const double d = static_cast<double>(st->duration) * av_q2d(st->time_base);
            if (d > longest) longest = d;
        }
    }
    return longest;
}

// The whole file's duration as its streams decode: from the header where it tells that,
// else from the time stamps of the streams' last packets.
double DurationOf(const std::string& path, const AVFormatContext* fmt, int video, int audio,
                  double origin) {
    const double header = HeaderDuration(fmt, video, audio);
    if (!NeedsStreamEnd(fmt)) return header;
    const double end = StreamEnd(path, fmt, video, audio);
    return std::isfinite(end) && end > origin ? end - origin : header;
}

}  // namespace

HRESULT CMediaReader::OpenFile(BSTR filename) noexcept {
    CloseFile();
    if (!filename || !*filename) return READER_E_OPENFAILED;
    try {
        QuietLibraries();
        const std::string path = com::Utf16ToUtf8(filename);
        const HRESULT hr = Open(path);
        if (FAILED(hr)) CloseFile();
        return hr;
    } catch (const std::bad_alloc&) {
        CloseFile();
        return E_OUTOFMEMORY;
    } catch (...) {
        CloseFile();
        return READER_E_OPENFAILED;
    }
}

HRESULT CMediaReader::Open(const std::string& path) {
    FormatPtr probe;
    if (OpenDemuxer(path, &probe) < 0) return READER_E_OPENFAILED;
    const int v = PickStream(probe.get(), AVMEDIA_TYPE_VIDEO);
    const int a = PickStream(probe.get(), AVMEDIA_TYPE_AUDIO);
    const double origin = probe->start_time != AV_NOPTS_VALUE ? SecondsOf(probe->start_time) : 0.0;
    const double duration = DurationOf(path, probe.get(), v, a, origin);

    // A file with both streams is read through one demuxer (the probe), which holds the
    // file's index once; a stream that seeks away from the other, or is pulled far ahead of
    // it, goes on through a demuxer of its own.
    if (a >= 0 && v >= 0) {
        std::shared_ptr<PacketHub> hub;
        try {
            hub = std::make_shared<PacketHub>(std::move(probe));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        const AVFormatContext* fmt = hub->Demuxer();
        std::unique_ptr<VideoReader> video(new (std::nothrow) VideoReader);
        std::unique_ptr<AudioReader> audio(new (std::nothrow) AudioReader);
        if (!video || !audio) return E_OUTOFMEMORY;
        if (video->Open(path, nullptr, fmt, v, origin, hub) == 0) video_ = std::move(video);
        if (audio->Open(path, nullptr, fmt, a, origin, hub) == 0) audio_ = std::move(audio);
    } else if (a >= 0) {
        std::unique_ptr<AudioReader> audio(new (std::nothrow) AudioReader);
        if (!audio) return E_OUTOFMEMORY;
        if (audio->Open(path, &probe, probe.get(), a, origin) == 0) audio_ = std::move(audio);
    } else if (v >= 0) {
        std::unique_ptr<VideoReader> video(new (std::nothrow) VideoReader);
        if (!video) return E_OUTOFMEMORY;
        if (video->Open(path, &probe, probe.get(), v, origin) == 0) video_ = std::move(video);
    }
    if (!video_ && !audio_) return READER_E_OPENFAILED;
    duration_ = duration;
    open_ = true;
    return S_OK;
}

HRESULT CMediaReader::CloseFile() noexcept {
    video_.reset();
    audio_.reset();
    duration_ = 0.0;
    open_ = reading_ = false;
    return S_OK;
}

HRESULT CMediaReader::StartReading() noexcept {
    if (!open_) return READER_E_NOTOPEN;
    reading_ = true;
    return S_OK;
}

HRESULT CMediaReader::StopReading() noexcept {
    reading_ = false;
    return S_OK;
}

HRESULT CMediaReader::SeekTo(double position) noexcept {
    if (!open_) return READER_E_NOTOPEN;
    if (video_) video_->SeekTo(position);
    if (audio_) audio_->SeekTo(position);
    return S_OK;
}

HRESULT CMediaReader::ReadSample(int kind, void** data, LONG* size, double* start,
                                 double* end) noexcept {
    if (!data || !size || !start || !end) return E_POINTER;
    *data = nullptr;
    *size = 0;
    if (kind != kKindVideo && kind != kKindAudio) return E_INVALIDARG;
    if (!open_) return READER_E_NOTOPEN;
    if (!reading_) return READER_E_NOTREADING;
    if (kind == kKindVideo) return video_ ? video_->Read(data, size, start, end) : READER_E_NOVIDEO;
    return audio_ ? audio_->Read(data, size, start, end) : READER_E_NOAUDIO;
}

HRESULT CMediaReader::ReadFrameAt(double time, double until, int width, int height, void* bits,
                                  LONG bytes, double* start, double* end) noexcept {
    if (!bits || !start || !end) return E_POINTER;
    if (!open_) return READER_E_NOTOPEN;
    if (!reading_) return READER_E_NOTREADING;
    if (!video_) return READER_E_NOVIDEO;
    if (bytes <= 0) return E_INVALIDARG;
    return video_->ReadAt(time, until, width, height, static_cast<std::uint8_t*>(bits),
                          static_cast<std::size_t>(bytes), start, end);
}

HRESULT CMediaReader::GetVideoFormat(int* width, int* height, int* depth) noexcept {
    if (!width || !height || !depth) return E_POINTER;
    if (!open_) return READER_E_NOTOPEN;
    if (!video_) return READER_E_NOVIDEO;
    *width = video_->Width();
    *height = video_->Height();
    *depth = 24;
    return S_OK;
}

HRESULT CMediaReader::GetAudioFormat(int* channels, int* rate, int* bits) noexcept {
    if (!channels || !rate || !bits) return E_POINTER;
    if (!open_) return READER_E_NOTOPEN;
    if (!audio_) return READER_E_NOAUDIO;
    *channels = audio_->Channels();
    *rate = audio_->Rate();
    *bits = AudioReader::kBits;
    return S_OK;
}

HRESULT CMediaReader::GetDuration(double* duration) noexcept {
    if (!duration) return E_POINTER;
    if (!open_) return READER_E_NOTOPEN;
    *duration = duration_;
    return S_OK;
}

}  // namespace reader
