// The wave-format record that describes a block of PCM audio, byte for byte as stored in
// RIFF/WAVE files and handed between sources and audio atoms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Offset of the sub-format GUID in the extra bytes of an extensible format (after the valid
// bits and the channel mask).
inline constexpr std::size_t kExtensibleSubFormatOffset = 6;

// Turns a format record stored most significant byte first (the big-endian RIFX form) into
// the little-endian record: the numeric fields of the 18-byte head, and for an extensible
// format the valid bits, channel mask and the three numeric fields of the sub-format GUID.
// Bytes beyond the record are left alone.
inline void SwapWaveFormatToLittleEndian(std::span<std::uint8_t> record) {
    auto swap = [&](std::size_t at, std::size_t n) {
        if (at + n > record.size()) return;
        for (std::size_t i = 0; i < n / 2; ++i) {
            const std::uint8_t t = record[at + i];
            record[at + i] = record[at + n - 1 - i];
            record[at + n - 1 - i] = t;
        }
    };
    if (record.size() < kWaveFormatHeadBytes) return;
    const bool extensible = record[0] == 0xFF && record[1] == 0xFE;
    // {offset, bytes} of each number.
    static constexpr std::size_t kHead[][2] = {{0, 2},  {2, 2},  {4, 4}, {8, 4},
                                               {12, 2}, {14, 2}, {16, 2}};
    for (const auto& f : kHead) swap(f[0], f[1]);
    if (!extensible) return;
    static constexpr std::size_t kExtra[][2] = {{18, 2}, {20, 4}, {24, 4}, {28, 2}, {30, 2}};
    for (const auto& f : kExtra) swap(f[0], f[1]);
}

// A PCM record with its dependent fields formed as products first, then divided with
// truncation, in unsigned 32-bit arithmetic.
constexpr WAVEFORMATEX MakePcmFormat(std::uint16_t channels, std::uint32_t rate,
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
