// A camera-like 24-megapixel JPEG for the benchmarks: smooth light, colour and grain, written
// as PPM and compressed by cjpeg at quality 90, as a camera's files are.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kCameraWidth = 6000, kCameraHeight = 4000;

// Makes the picture at path; false when it cannot be made (cjpeg missing). The amplitude is the
// grain's amplitude in levels: 8 gives a file of about 5 MB, 56 one of about 14 MB, as a
// camera's file of a detailed scene.
inline bool MakeCameraJpeg(const std::string& path, int amplitude = 8) {
    const std::string ppm = path + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kCameraWidth << " " << kCameraHeight << "\n255\n";
        std::vector<unsigned char> row(std::size_t(kCameraWidth) * 3);
        std::uint32_t noise = 11;
        for (int y = 0; y < kCameraHeight; ++y) {
            for (int x = 0; x < kCameraWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = int((noise >> 16) % unsigned(2 * amplitude + 1)) - amplitude;
                const double u = double(x) / kCameraWidth, v = double(y) / kCameraHeight;
                const double light = 0.5 + 0.5 * std::sin(5.0 * u + 2.0 * v) * std::cos(3.0 * v);
                auto clamp = [](double c) {
                    return (unsigned char)(c < 0 ? 0 : c > 255 ? 255 : c);
                };
                row[std::size_t(x) * 3] = clamp(255 * light * (0.5 + 0.5 * u) + grain);
                row[std::size_t(x) * 3 + 1] = clamp(230 * light * (0.6 + 0.4 * v) + grain);
                row[std::size_t(x) * 3 + 2] = clamp(210 * (1 - light) + 30 * v + grain);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        if (!out) return false;
    }
    const std::string cmd = "cjpeg -quality 90 -outfile '" + path + "' '" + ppm + "'";
    const bool made = std::system(cmd.c_str()) == 0;
    std::remove(ppm.c_str());
    return made;
}

}  // namespace bench
