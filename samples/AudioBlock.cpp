// Audio block sizing: whole frames, bounded copies, spans sized from their absolute ends.
#include "samples/AudioBlock.h"

#include <algorithm>
#include <cmath>

#include "core/ResultCodes.h"

namespace zm {

namespace {
// Beyond this a double no longer holds every integer, so frame positions stop being exact.
constexpr double kMaxExactFramePosition = 9007199254740992.0;  // 2^53
}  // namespace

PcmBlockFormat DerivePcmBlockFormat(std::uint16_t channels, std::uint32_t sampleRate,
                                    std::uint16_t bitsPerSample) noexcept {
    // The division truncates before the channels are multiplied in: 12 bits at 11025 Hz gives
    // 16537 bytes per channel, so stereo is 33074, not 33075.
    const std::uint32_t perChannel = (std::uint32_t{bitsPerSample} * sampleRate) / 8;
    return {
        .avgBytesPerSec = std::uint32_t{channels} * perChannel,
        .blockAlign = static_cast<std::uint16_t>((std::uint32_t{channels} * bitsPerSample) / 8),
    };
}

PcmBlockFormat DerivePcmBlockFormat(const PcmFormat& format) noexcept {
    return DerivePcmBlockFormat(static_cast<std::uint16_t>(format.channels),
                                static_cast<std::uint32_t>(format.sampleRate),
                                static_cast<std::uint16_t>(format.bitsPerSample));
}

HRESULT SizeAudioBlock(const PcmBlockFormat& format, double timeLength,
                       AudioBlockSize* size) noexcept {
    if (!size) return E_POINTER;
    if (timeLength == 0.0) {
        *size = {0, 0};
        return S_OK;
    }
    const double exact = static_cast<double>(format.avgBytesPerSec) * timeLength;
    // The negated test also refuses NaN.
    if (!(exact >= 0.0 && exact <= static_cast<double>(kMaxAudioBlockBytes)))
        return MEDIA_E_OUTOFMEMORY;
    const auto plain = static_cast<std::int64_t>(exact);
    // Without a frame size there is nothing to round to, so the truncated byte count is used as it
    // is.
    if (format.blockAlign == 0) {
        *size = {plain, plain};
        return S_OK;
    }
    const double frames = exact / format.blockAlign;
    // Snapping keeps a product that lands a hair above 441 frames from growing to 442. At 176400
    // bytes per second and 4-byte frames, 0.00001 s is 1.764 bytes or 0.441 frames: the buffer is
    // 4 bytes and 1 is copied.
    const double nearest = std::round(frames);
    const double whole =
        std::fabs(frames - nearest) <= kFrameSnapTolerance ? nearest : std::ceil(frames);
    const std::int64_t buffer = static_cast<std::int64_t>(whole) * format.blockAlign;
    // Rounding up can pass the limit after the first test succeeded: 2147483647 bytes in 4-byte
    // frames becomes 2147483648.
    if (buffer > kMaxAudioBlockBytes) return MEDIA_E_OUTOFMEMORY;
    *size = {buffer, std::min(plain, buffer)};
    return S_OK;
}

bool AudioFrameAt(std::uint32_t sampleRate, double t, std::int64_t* frame) noexcept {
    const double f = std::nearbyint(static_cast<double>(sampleRate) * t);
    // Written so that NaN fails as well as infinity, before the cast to an integer.
    if (!(std::fabs(f) <= kMaxExactFramePosition)) return false;
    *frame = static_cast<std::int64_t>(f);
    return true;
}

// Rounds the two ends rather than the length, so neighbours share a boundary: at 11025 Hz, 0 to
// 0.5 s is 5512 frames and 0.5 to 1 s is 5513, together 11025.
HRESULT AudioSpanFrames(std::uint32_t sampleRate, double timeStart, double timeEnd,
                        std::int64_t* frames) noexcept {
    if (!frames) return E_POINTER;
    std::int64_t start = 0, end = 0;
    if (!AudioFrameAt(sampleRate, timeStart, &start) || !AudioFrameAt(sampleRate, timeEnd, &end))
        return MEDIA_E_OUTOFMEMORY;
    *frames = std::max<std::int64_t>(0, end - start);
    return S_OK;
}

double AudioBlockTimeLength(const PcmBlockFormat& format, std::int64_t frames) noexcept {
    // Keeps the division below away from a zero rate.
    if (format.avgBytesPerSec == 0 || format.blockAlign == 0 || frames <= 0) return 0.0;
    const double bytes = static_cast<double>(frames) * format.blockAlign;
    const double rate = static_cast<double>(format.avgBytesPerSec);
    // The quotient is rounded, so multiplying it back can fall just short of bytes, and truncation
    // would then drop one byte.
    double t = bytes / rate;
    // The atom truncates rate x t; step up until no byte of the last frame is lost to it.
    while (rate * t < bytes) t = std::nextafter(t, HUGE_VAL);
    return t;
}

}  // namespace zm
