// What a RIFF/WAVE (or big-endian RIFX, or RF64/BW64) file holds, read from its chunks, and its
// format put in words: for a host that shows a file's real format before rendering it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct WaveFileInfo {
    bool bigEndian = false;            // the RIFX form
    bool wide = false;                 // the RF64 or BW64 form (sizes beyond 32 bits)
    std::vector<std::uint8_t> format;  // the format record (little-endian) with its extra bytes
    std::uint64_t dataBytes = 0;       // bytes of the data chunk the file holds
    std::uint64_t claimedBytes = 0;    // bytes the data chunk's size names
};

// Reads the form, the `fmt ` record and the `data` chunk's sizes; false with *why set when the
// file is not a WAVE file or lacks one of the two chunks.
bool ReadWaveFileInfo(const std::string& path, WaveFileInfo* info, std::string* why);

// The encoding, sample layout, channels and rate of a format record, in words
// ("PCM, signed 20 valid bits in 24-bit containers, 2 ch, 44100 Hz").
std::string DescribeWaveFormat(std::span<const std::uint8_t> record);

// True when the record is integer or float PCM (plain or extensible), whose data length is
// exact in frames.
bool IsPcmWaveFormat(std::span<const std::uint8_t> record);

// Seconds that `bytes` of the data chunk play: whole frames of PCM and float, else by the
// record's average bytes per second; 0 when the record names no rate.
double WaveDataSeconds(std::span<const std::uint8_t> record, std::uint64_t bytes);

}  // namespace platform
