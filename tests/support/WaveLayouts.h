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
    int validBits = 16;          // wBitsPerSample of a plain record; wValidBitsPerSample otherwise
    bool bigEndian = false;      // the RIFX form
    int channels = 2;
    int rate = 44100;
    bool noisyPadding = false;   // bits below the valid ones hold noise instead of zeros
    std::uint32_t claimedExtra = 0;  // bytes the data chunk's size names beyond what follows
};

inline constexpr double kLayoutSeconds = 0.3;

// Channel c of frame i of the test signal, in [-0.7, 0.7].
inline double SignalAt(std::size_t i, int c, int rate) {
    const double t = static_cast<double>(i) / rate;
    return 0.5 * std::sin(2 * M_PI * 330.0 * (c + 1) * t) + 0.2 * std::sin(2 * M_PI * 2750.0 * t + c);
}

inline void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes, bool bigEndian) {
    for (int b = 0; b < bytes; ++b) {
        const int shift = 8 * (bigEndian ? bytes - 1 - b : b);
        out.push_back(std::uint8_t(v >> shift));
    }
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
            std::int64_t q = static_cast<std::int64_t>(std::llround(static_cast<long double>(v) * scale));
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
        for (std::uint8_t b : {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}) fmt.push_back(b);
    } else {
        PutNumber(fmt, std::uint64_t(plain || l.isFloat ? containerBits : l.validBits), 2, be);
    }
    std::vector<std::uint8_t> body{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    PutNumber(body, fmt.size(), 4, be);
    body.insert(body.end(), fmt.begin(), fmt.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    PutNumber(body, data.size() + (plain ? 0 : l.claimedExtra), 4, be);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<std::uint8_t> file;
    const char* form = be ? "RIFX" : "RIFF";
    file.insert(file.end(), form, form + 4);
    PutNumber(file, body.size() + (plain ? 0 : l.claimedExtra), 4, be);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

inline bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace zmtest
