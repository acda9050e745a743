// Writing audio files in the encodings this system reads: WAV files of every supported
// encoding and MPEG Layer-3 files, made from float samples. Used to make sample media.
#pragma once

#include <span>
#include <string>

namespace platform {

enum class WavEncoding {
    Pcm8,
    Pcm16,
    Pcm24,
    Pcm32,
    Float32,
    Float64,
    Extensible16,  // 16-bit PCM under the extensible tag, with a channel mask
    MuLaw,
    ALaw,
    ImaAdpcm,
    MsAdpcm,
    Gsm610,  // mono, 8000 Hz only
};

const char* WavEncodingName(WavEncoding encoding);
// Whether the encoder can write this channel count and rate.
bool WavEncodingSupports(WavEncoding encoding, int channels, int rate);

// Writes interleaved samples in [-1, 1] as a WAV file (`fmt ` then `data`). False on failure.
bool WriteWavFile(const std::string& path, WavEncoding encoding, int channels, int rate,
                  std::span<const float> samples);
// Writes interleaved samples as an MPEG Layer-3 file with a gapless header.
bool WriteMp3File(const std::string& path, int channels, int rate, std::span<const float> samples,
                  int bitRate = 128000);

}  // namespace platform
