// How many bytes an audio block of a given PCM format and duration holds, shared by the audio
// atom and every source that fills one.
//
// A block is always a whole number of frames (block-alignment units): a duration within a
// millionth of a frame of a whole count gives that count, any other duration is rounded up to
// the next whole frame. The bytes copied from a caller's data never exceed the plain product
// avgBytesPerSec x duration truncated, which is what such a caller has to supply; the rest of
// the last frame stays zero. Sources size a span from its absolute ends (AudioSpanFrames), so
// contiguous spans add up to exactly the frames of their union.
#pragma once

#include <cstdint>

#include "runtime/Com.h"
#include "samples/PcmFormat.h"

namespace zm {

// Largest block an atom holds: its size is reported as a signed 32-bit value.
inline constexpr std::int64_t kMaxAudioBlockBytes = INT32_MAX;
// A duration this close to a whole number of frames is taken as that number.
inline constexpr double kFrameSnapTolerance = 1e-6;

// The two fields a PCM format derives from channels, rate and sample width, computed as the
// audio atom stores them: avgBytesPerSec = channels x ((bits x rate) / 8) in unsigned 32-bit
// arithmetic, blockAlign = (channels x bits) / 8 cut to 16 bits.
struct PcmBlockFormat {
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
};
PcmBlockFormat DerivePcmBlockFormat(std::uint16_t channels, std::uint32_t sampleRate,
                                    std::uint16_t bitsPerSample) noexcept;
// The same for a format's values, each cut to the width of its field of the record.
PcmBlockFormat DerivePcmBlockFormat(const PcmFormat& format) noexcept;

struct AudioBlockSize {
    std::int64_t bufferBytes;  // whole frames
    std::int64_t copyBytes;    // at most what a caller's data must hold; <= bufferBytes
};

// The block for timeLength seconds. A duration of 0.0 gives an empty block. A negative or
// non-finite duration, or a block larger than kMaxAudioBlockBytes: MEDIA_E_OUTOFMEMORY.
HRESULT SizeAudioBlock(const PcmBlockFormat& format, double timeLength,
                       AudioBlockSize* size) noexcept;

// Frames of the span [timeStart, timeEnd) at sampleRate: round(rate x end) - round(rate x
// start), never negative. Non-finite or out-of-range times: MEDIA_E_OUTOFMEMORY.
// The frame at time t: rate x t rounded to the nearest frame, ties to even (0.5 s at 11025 Hz
// is frame 5512). False when the time is not finite or too far out to count frames exactly.
bool AudioFrameAt(std::uint32_t sampleRate, double t, std::int64_t* frame) noexcept;

HRESULT AudioSpanFrames(std::uint32_t sampleRate, double timeStart, double timeEnd,
                        std::int64_t* frames) noexcept;

// The duration to pass to CreateNewAudioSample for a block of exactly `frames` frames whose
// bytes are all copied from the caller's data. 0.0 for a format without whole frames.
double AudioBlockTimeLength(const PcmBlockFormat& format, std::int64_t frames) noexcept;

}  // namespace zm
