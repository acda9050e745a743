// Brings blocks of reader audio into the output format the host asked for: mono 16-bit is
// widened to stereo at the same rate by the render source itself (an exact copy); every other
// difference of rate, channel count or width goes through the platform's audio converter,
// which keeps its state between blocks so a stream converted block by block joins without a
// click.
#pragma once

#include <memory>

#include "core/TaskBlock.h"
#include "runtime/Com.h"
#include "samples/PcmFormat.h"

namespace zm {

class ReaderAudioShaper {
public:
    ReaderAudioShaper() noexcept;
    ~ReaderAudioShaper();
    ReaderAudioShaper(const ReaderAudioShaper&) = delete;
    ReaderAudioShaper& operator=(const ReaderAudioShaper&) = delete;

    // Chooses the way from the reader's format to the output format. MEDIA_E_AUDIOCONVERT when
    // either format is unusable or no conversion exists.
    HRESULT Open(const PcmFormat& reader, const PcmFormat& output) noexcept;
    void Close() noexcept;
    bool IsOpen() const noexcept { return mode_ != Mode::None; }

    // Converts one block; the result holds whole output frames. The input block is consumed.
    // MEDIA_E_OUTOFMEMORY when a block cannot be allocated, MEDIA_E_AUDIOCONVERT when the
    // converter fails.
    HRESULT Shape(TaskBlock in, TaskBlock* out) noexcept;

    // At the end of the stream: what the converter still holds, as a last block (empty for
    // the render source's own conversions, which hold nothing back).
    HRESULT Flush(TaskBlock* out) noexcept;

    const PcmFormat& Output() const noexcept { return output_; }

private:
    enum class Mode { None, AsIs, Widen, Convert };
    struct Converter;

    Mode mode_ = Mode::None;
    PcmFormat reader_;
    PcmFormat output_;
    std::unique_ptr<Converter> converter_;
};

}  // namespace zm
