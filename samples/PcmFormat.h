// The PCM format audio is asked for and delivered in: channels, sample rate and bits per
// sample, as sources, segments, the render source and the audio atom are told it. The
// byte-layout record of files and interfaces stays WAVEFORMATEX; a PcmFormat turns into
// that record and is read back from it.
#pragma once

#include <cstdint>

#include "platform/audio/WaveFormat.h"

namespace zm {

// The output format of every source and segment until the host sets its own.
inline constexpr int kDefaultAudioChannels = 2;
inline constexpr int kDefaultAudioRate = 44100;
inline constexpr int kDefaultAudioBits = 16;

// The widest formats audio is converted from and to.
inline constexpr int kMaxPcmChannels = 64;
inline constexpr int kMaxPcmRate = 1'000'000;

struct PcmFormat {
    int channels = kDefaultAudioChannels;
    int sampleRate = kDefaultAudioRate;
    int bitsPerSample = kDefaultAudioBits;

    // Samples of 8, 16, 24 or 32 bits, 1 to kMaxPcmChannels channels, 1 Hz to kMaxPcmRate:
    // a format audio can be converted into.
    constexpr bool Valid() const noexcept {
        const bool width =
            bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
        return width && channels > 0 && channels <= kMaxPcmChannels && sampleRate > 0 &&
               sampleRate <= kMaxPcmRate;
    }
    // Bytes per frame; 0 for a format that is not valid, whatever its fields.
    constexpr int BlockAlign() const noexcept {
        return Valid() ? channels * (bitsPerSample / 8) : 0;
    }
    // Each value fits its field of the record (channels and sample width 1 to 65535, a
    // positive rate), so the record says what was asked and not a cut-down format.
    constexpr bool FitsRecord() const noexcept {
        constexpr int kFieldMax = 0xFFFF;
        return channels >= 1 && channels <= kFieldMax && bitsPerSample >= 1 &&
               bitsPerSample <= kFieldMax && sampleRate >= 1;
    }
    // The PCM record (see platform::MakePcmFormat); a value that does not fit its field is
    // cut to the field's width.
    constexpr platform::WAVEFORMATEX ToRecord() const noexcept {
        return platform::MakePcmFormat(static_cast<std::uint16_t>(channels),
                                       static_cast<std::uint32_t>(sampleRate),
                                       static_cast<std::uint16_t>(bitsPerSample));
    }
    // The channels, rate and width a record holds, whatever its tag.
    static constexpr PcmFormat FromRecord(const platform::WAVEFORMATEX& record) noexcept {
        return {record.nChannels, static_cast<int>(record.nSamplesPerSec), record.wBitsPerSample};
    }

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

}  // namespace zm
