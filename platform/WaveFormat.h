// The wave-format record that describes a block of PCM audio, byte for byte as stored in
// RIFF/WAVE files and handed between sources and audio atoms.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;  // bytes of format-specific data that follow the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Format tags of the encodings met in WAV files.
inline constexpr std::uint16_t kWaveFormatPcm = WAVE_FORMAT_PCM;
inline constexpr std::uint16_t kWaveFormatMsAdpcm = 0x0002;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatALaw = 0x0006;
inline constexpr std::uint16_t kWaveFormatMuLaw = 0x0007;
inline constexpr std::uint16_t kWaveFormatImaAdpcm = 0x0011;
inline constexpr std::uint16_t kWaveFormatGsm610 = 0x0031;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// Size of the 16-byte head of a `fmt ` chunk (the record without cbSize).
inline constexpr std::uint32_t kWaveFormatHeadBytes = 16;
// Extra bytes of an extensible format: valid bits, channel mask, sub-format GUID.
inline constexpr std::uint16_t kWaveFormatExtensibleExtra = 22;

// A PCM record with its dependent fields formed as products first, then divided with
// truncation, in unsigned 32-bit arithmetic.
inline WAVEFORMATEX MakePcmFormat(std::uint16_t channels, std::uint32_t rate,
                                  std::uint16_t bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = kWaveFormatPcm;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nAvgBytesPerSec = static_cast<std::uint32_t>(std::uint32_t{channels} * bits * rate / 8u);
    f.nBlockAlign = static_cast<std::uint16_t>(std::uint32_t{channels} * bits / 8u);
    f.cbSize = 0;
    return f;
}

}  // namespace platform
