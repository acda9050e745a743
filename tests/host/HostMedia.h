// Small media files the host suites make with the writers: a stereo tone and a flat picture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/writers/AudioEncoder.h"
#include "platform/writers/JpegFile.h"

namespace zmtest {

// SECONDS of a 16-bit stereo 44100 Hz sine as a WAV file.
inline void WriteTone(const std::string& path, double seconds) {
    std::vector<float> s(std::size_t(seconds * 44100) * 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(0.2 * std::sin(double(i / 2) * 0.05));
    ASSERT_TRUE(platform::WriteWavFile(path, platform::WavEncoding::Pcm16, 2, 44100, s));
}

// A 64 x 48 grey JPEG.
inline void WritePicture(const std::string& path) {
    std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x80);
    platform::PixelBuffer b;
    b.bits = pixels.data();
    b.width = 64;
    b.height = 48;
    b.stride = 64 * 3;
    ASSERT_TRUE(platform::WriteJpeg(path, b));
}

}  // namespace zmtest
