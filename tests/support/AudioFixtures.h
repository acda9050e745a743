// Helpers for audio tests: test signals, reading a WAV file back, and the converter driven whole
// or span by span (with the temporary folder of tests/support/TempDir.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/AudioConverter.h"
#include "platform/audio/RiffReader.h"
#include "platform/audio/WaveFormat.h"
#include "tests/support/TempDir.h"

namespace zmtest {

// Interleaved samples in [-1, 1]: two tones per channel (one near the top of the band) and a
// little deterministic noise, so every channel differs and resampling has work to do.
inline std::vector<float> TestSignal(int channels, int rate, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> s(frames * static_cast<std::size_t>(channels));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            const double f1 = 220.0 * (c + 1);
            const double f2 = rate * 0.3;
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.01;
            s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(0.4 * std::sin(2 * M_PI * f1 * t) +
                                   0.1 * std::sin(2 * M_PI * f2 * t + c) + n);
        }
    return s;
}

struct WavContents {
    std::vector<std::uint8_t> format;  // the record with its extra bytes
    std::vector<std::uint8_t> data;
};

inline WavContents ReadWav(const std::string& path) {
    WavContents w;
    platform::RiffReader r;
    EXPECT_TRUE(r.Open(path));
    platform::RiffChunk riff, fmt, data;
    riff.fccType = platform::kFourCCWave;
    EXPECT_EQ(0, r.Descend(riff, nullptr, platform::RiffReader::Find::Riff));
    fmt.ckid = platform::kFourCCFmt;
    EXPECT_EQ(0, r.Descend(fmt, &riff, platform::RiffReader::Find::Chunk));
    std::vector<std::uint8_t> raw(fmt.cksize);
    EXPECT_EQ(static_cast<std::int64_t>(raw.size()), r.Read(raw));
    w.format.assign(18, 0);
    std::memcpy(w.format.data(), raw.data(), std::min<std::size_t>(raw.size(), 18));
    if (raw.size() > 18) w.format.insert(w.format.end(), raw.begin() + 18, raw.end());
    EXPECT_TRUE(r.Seek(riff.dataOffset + 4));
    data.ckid = platform::kFourCCData;
    EXPECT_EQ(0, r.Descend(data, &riff, platform::RiffReader::Find::Chunk));
    w.data.resize(data.cksize);
    EXPECT_EQ(static_cast<std::int64_t>(w.data.size()), r.Read(w.data));
    return w;
}

// A converter source over bytes in memory.
class MemorySource final : public platform::AudioConverter::Source {
public:
    MemorySource(const std::vector<std::uint8_t>& data, std::uint32_t blockBytes,
                 std::uint32_t blockFrames)
        : data_(data), blockBytes_(blockBytes), blockFrames_(blockFrames) {}
    bool SeekToFrame(std::uint64_t frame) override {
        pos_ = blockFrames_ ? frame / blockFrames_ * blockBytes_ : 0;
        if (pos_ > data_.size()) pos_ = data_.size();
        return true;
    }
    std::int64_t Read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = std::min(buffer.size(), data_.size() - pos_);
        std::memcpy(buffer.data(), data_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::uint32_t blockBytes_, blockFrames_;
    std::size_t pos_ = 0;
};

// The whole stream converted in one piece.
inline std::vector<std::uint8_t> ConvertWhole(const WavContents& w,
                                              const platform::WAVEFORMATEX& dst) {
    platform::AudioConverter c;
    EXPECT_TRUE(c.Open(w.format, dst));
    if (!c.IsOpen()) return {};
    c.Restart(0);
    EXPECT_TRUE(c.Convert(w.data));
    EXPECT_TRUE(c.Finish());
    std::vector<std::uint8_t> out(c.BufferedFrames() * dst.nBlockAlign);
    c.Take(out);
    return out;
}

// Output frames of [t0, t1): from the span's absolute ends, rounded to nearest.
inline std::uint64_t FrameAt(double t, std::uint32_t rate) {
    return static_cast<std::uint64_t>(std::nearbyint(t * rate));
}

// Frames [first, first + count) delivered span by span through Deliver.
inline std::vector<std::uint8_t> ConvertSpans(const WavContents& w,
                                              const platform::WAVEFORMATEX& dst, double start,
                                              double end, double span) {
    platform::AudioConverter c;
    EXPECT_TRUE(c.Open(w.format, dst));
    if (!c.IsOpen()) return {};
    MemorySource src(w.data, c.SourceBlockBytes(), c.SourceBlockFrames());
    std::vector<std::uint8_t> out, readBuffer;
    for (int k = 0;; ++k) {
        const double t0 = start + k * span;
        if (t0 >= end - 1e-9) break;
        const double t1 = std::min(end, start + (k + 1) * span);
        const std::uint64_t f0 = FrameAt(t0, dst.nSamplesPerSec),
                            f1 = FrameAt(t1, dst.nSamplesPerSec);
        std::vector<std::uint8_t> block((f1 - f0) * dst.nBlockAlign);
        EXPECT_EQ(platform::AudioConverter::DeliverResult::Ok,
                  c.Deliver(f0, block, src, readBuffer));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// RMS of the difference of two 16-bit blocks, in dB relative to the RMS of the first.
inline double DifferenceDb(const std::vector<std::uint8_t>& ref,
                           const std::vector<std::uint8_t>& got) {
    const std::size_t n = std::min(ref.size(), got.size()) / 2;
    double sig = 0, err = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t a, b;
        std::memcpy(&a, ref.data() + 2 * i, 2);
        std::memcpy(&b, got.data() + 2 * i, 2);
        sig += double(a) * a;
        err += (double(a) - b) * (double(a) - b);
    }
    if (err == 0) return -400.0;
    return 10 * std::log10(err / std::max(sig, 1.0));
}

}  // namespace zmtest
