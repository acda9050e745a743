// MPEG audio files decoded to interleaved 32-bit float frames, gapless (encoder delay and
// padding removed) and with sample-accurate seeking.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/audio/WaveFormat.h"

namespace platform {

class Mp3Decoder {
public:
    Mp3Decoder() = default;
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // Opens the file and reads its first frame, not the rest: opening costs the same for any
    // length of file. False when it cannot be opened or holds no MPEG audio.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // The decoded format: IEEE float, 32 bits, the stream's channels and rate.
    const WAVEFORMATEX& Format() const { return format_; }
    // Frames of the whole stream, exact, 0 when unknown. The first call reads every frame
    // header of the file (and leaves the position where it was); later calls cost nothing.
    std::uint64_t Length();

    // Positions decoding at a frame counted from the start of the audio; false on failure.
    bool Seek(std::uint64_t frame);
    // Decodes whole frames into out; the count of frames, 0 at the end. A decoding error ends
    // the stream.
    std::int64_t Read(std::span<std::uint8_t> out);

private:
    bool SameFormat() const;

    void* handle_ = nullptr;  // the decoder's own handle
    std::string path_;
    WAVEFORMATEX format_{};
    std::uint64_t length_ = 0;
    bool lengthKnown_ = false;
    bool failed_ = false;  // the decoder reported an error; nothing more is read
};

}  // namespace platform
