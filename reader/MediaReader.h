// CMediaReader: the media reader component. Opens a media file and hands out its video
// frames and audio blocks, each with its times in seconds from the start of the file.
#pragma once

#include <memory>

#include "ZorvanReader.h"
#include "reader/AudioReader.h"
#include "reader/VideoReader.h"
#include "runtime/Object.h"

namespace reader {

class CMediaReader final : public com::Object<CMediaReader, IMediaReader,
                                              com::DispatchVia<IMediaReader>, IMediaReaderFrames> {
public:
    HRESULT OpenFile(BSTR filename) noexcept override;
    HRESULT CloseFile() noexcept override;
    HRESULT StartReading() noexcept override;
    HRESULT StopReading() noexcept override;
    HRESULT SeekTo(double position) noexcept override;
    HRESULT ReadSample(int kind, void** data, LONG* size, double* start,
                       double* end) noexcept override;
    HRESULT GetVideoFormat(int* width, int* height, int* depth) noexcept override;
    HRESULT GetAudioFormat(int* channels, int* rate, int* bits) noexcept override;
    HRESULT GetDuration(double* duration) noexcept override;

    // IMediaReaderFrames
    HRESULT ReadFrameAt(double time, double until, int width, int height, void* bits, LONG bytes,
                        double* start, double* end) noexcept override;

private:
    HRESULT Open(const std::string& path);

    std::unique_ptr<VideoReader> video_;
    std::unique_ptr<AudioReader> audio_;
    double duration_ = 0.0;
    bool open_ = false;
    bool reading_ = false;
};

}  // namespace reader
