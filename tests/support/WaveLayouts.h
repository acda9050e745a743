// A writer of WAV files in any PCM layout, for the cases the ffmpeg CLI cannot make: valid bits
// below the container (with zero or noisy padding), any container width, the big-endian RIFX
// form and a data chunk cut short; and the same samples written plainly for the CLI to decode.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zmtest {

// The sample layout of a file our own writer makes where the CLI cannot.
struct Layout {
    const char* name;
    bool isFloat = false;
    bool extensible = false;
    int containerBytes = 2;
    int validBits = 16;      // wBitsPerSample of a plain record; wValidBitsPerSample otherwise
    bool bigEndian = false;  // the RIFX form
    int channels = 2;
    int rate = 44100;
    bool noisyPadding = false;       // bits below the valid ones hold noise instead of zeros
    std::uint32_t claimedExtra = 0;  // bytes the data chunk's size names beyond what follows
};

inline constexpr double kLayoutSeconds = 0.3;

// Channel c of frame i of the test signal, in [-0.7, 0.7].
inline double SignalAt(std::size_t i, int c, int rate) {
    const double t = static_cast<double>(i) / rate;
    return 0.5 * std::sin(2 * M_PI * 330.0 * (c + 1) * t) +
           0.2 * std::sin(2 * M_PI * 2750.0 * t + c);
}

inline void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes, bool bigEndian) {
    std::uint8_t b[8] = {};
    for (int i = 0; i < bytes && i < 8; ++i)
        b[i] = std::uint8_t(v >> (8 * (bigEndian ? bytes - 1 - i : i)));
    out.insert(out.end(), b, b + bytes);
}

// A RIFF (or, big-endian, RIFX) file of form WAVE with a `fmt ` chunk and a `data` chunk,
// whose sizes name claimedExtra bytes more than follow.
inline std::vector<std::uint8_t> WaveFileBytes(const std::vector<std::uint8_t>& fmt,
                                               const std::vector<std::uint8_t>& data,
                                               bool bigEndian, std::uint64_t claimedExtra = 0) {
    const char* form = bigEndian ? "RIFX" : "RIFF";
    std::vector<std::uint8_t> file(form, form + 4);
    file.reserve(28 + fmt.size() + data.size());
    PutNumber(file, 4 + 8 + fmt.size() + 8 + data.size() + claimedExtra, 4, bigEndian);
    const char* head = "WAVEfmt ";
    file.insert(file.end(), head, head + 8);
    PutNumber(file, fmt.size(), 4, bigEndian);
    file.insert(file.end(), fmt.begin(), fmt.end());
    const char* tag = "data";
    file.insert(file.end(), tag, tag + 4);
    PutNumber(file, data.size() + claimedExtra, 4, bigEndian);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The file's bytes: header and chunk sizes, format record and samples all in the layout's
// byte order. With plain set, the same samples as a plain little-endian RIFF file in a
// container ffmpeg reads (5 to 7 bytes become 8), with zero padding and a true data size.
inline std::vector<std::uint8_t> WaveBytes(const Layout& l, bool plain) {
    const bool be = plain ? false : l.bigEndian;
    const int cb = plain && l.containerBytes > 4 && l.containerBytes < 8 ? 8 : l.containerBytes;
    const int containerBits = cb * 8;
    const bool extensible = plain ? false : l.extensible;
    const std::size_t frames = static_cast<std::size_t>(kLayoutSeconds * l.rate);
    std::vector<std::uint8_t> data;
    data.reserve(frames * static_cast<std::size_t>(l.channels * cb));
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < l.channels; ++c) {
            const double v = SignalAt(i, c, l.rate);
            if (l.isFloat) {
                if (cb == 4) {
                    const float f = static_cast<float>(v);
                    std::uint32_t u;
                    std::memcpy(&u, &f, 4);
                    PutNumber(data, u, 4, be);
                } else {
                    std::uint64_t u;
                    std::memcpy(&u, &v, 8);
                    PutNumber(data, u, 8, be);
                }
                continue;
            }
            const int original = l.validBits;  // the signal's own precision
            const long double scale = std::ldexp(1.0L, original - 1) - 1;
            std::int64_t q =
                static_cast<std::int64_t>(std::llround(static_cast<long double>(v) * scale));
            std::uint64_t u = static_cast<std::uint64_t>(q);
            if (cb == 1) u = static_cast<std::uint64_t>(q + (std::int64_t{1} << (original - 1)));
            // The valid bits fill the top of the container; the padding below them.
            const int pad = containerBits - original;
            u = pad >= 64 ? 0 : u << pad;
            if (l.noisyPadding && !plain && pad > 0) {
                noise = noise * 1664525u + 1013904223u;
                u |= (noise >> 8) & ((std::uint64_t{1} << pad) - 1);
            }
            PutNumber(data, u, cb, be);
        }
    const int align = cb * l.channels;
    std::vector<std::uint8_t> fmt;
    fmt.reserve(40);
    const std::uint16_t tag = l.isFloat ? 3 : 1;
    PutNumber(fmt, extensible ? 0xFFFE : tag, 2, be);
    PutNumber(fmt, std::uint64_t(l.channels), 2, be);
    PutNumber(fmt, std::uint64_t(l.rate), 4, be);
    PutNumber(fmt, std::uint64_t(l.rate) * align, 4, be);
    PutNumber(fmt, std::uint64_t(align), 2, be);
    if (extensible) {
        PutNumber(fmt, std::uint64_t(containerBits), 2, be);
        PutNumber(fmt, 22, 2, be);
        PutNumber(fmt, std::uint64_t(l.isFloat ? containerBits : l.validBits), 2, be);
        PutNumber(fmt, l.channels < 32 ? (1u << l.channels) - 1 : 0, 4, be);
        PutNumber(fmt, tag, 4, be);
        PutNumber(fmt, 0x0000, 2, be);
        PutNumber(fmt, 0x0010, 2, be);
        const std::uint8_t tail[] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.insert(fmt.end(), tail, tail + sizeof tail);
    } else {
        PutNumber(fmt, std::uint64_t(plain || l.isFloat ? containerBits : l.validBits), 2, be);
    }
    return WaveFileBytes(fmt, data, be, plain ? 0 : l.claimedExtra);
}

inline bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace zmtest
