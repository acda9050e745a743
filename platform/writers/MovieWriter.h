// Writing a movie file through FFmpeg's encoders: H.264 (MPEG-4 Visual where no H.264 encoder
// exists) with AAC audio in MP4, or MPEG-4 Visual with 16-bit PCM audio in AVI. Frames come as
// rows of 24-bit blue-green-red pixels, bottom row first; audio as interleaved float samples.
// The writer converts and encodes on threads of its own, behind a queue of a few frames: a
// WriteFrame copies the frame and returns (it waits only while the queue is full), so the
// caller makes the next frame while the last ones are encoded, in the order they came. A
// failure on those threads is returned by the next call; a writer destroyed before Finish
// stops them and removes its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

enum class MovieContainer { Mp4, Avi };

// The encoder settings of an MP4 movie: the H.264 preset and constant rate factor, and the AAC
// bit rate (what a comparison with another tool must use too).
inline constexpr const char* kH264Preset = "veryfast";
inline constexpr int kH264Crf = 20;
inline constexpr int kAacBitRate = 128000;

struct MovieSettings {
    MovieContainer container = MovieContainer::Mp4;
    bool video = true;
    int width = 320;  // even numbers: the encoders sample colour at half resolution
    int height = 240;
    int frameRateNum = 25;  // frames per second as a fraction
    int frameRateDen = 1;
    int channels = 2;  // 0: no audio stream
    int sampleRate = 44100;
    // > 0: a key frame exactly every keyFrameInterval frames from the first, and a constant
    // quantiser, so no frame's coding depends on frames before its key frame. Movies of
    // consecutive parts of one picture sequence, each starting on a multiple of the interval,
    // then decode to the frames a movie of the whole sequence decodes to. 0: the encoder
    // places key frames (at scene changes too) and rates each frame by the ones before it.
    int keyFrameInterval = 0;
    // Stored as the file's comment when not empty.
    std::string comment;
};

class MovieWriter {
public:
    // Creates the file and opens the encoders; null with *error set ("no video encoder", the
    // muxer's message) on failure, with no file left behind.
    static std::unique_ptr<MovieWriter> Open(const std::string& path, const MovieSettings& settings,
                                             std::string* error);
    virtual ~MovieWriter() = default;

    // One frame of width x height pixels, rows `stride` bytes apart in memory (a negative
    // stride walks up), bottom row first. False once converting or encoding has failed.
    virtual bool WriteFrame(const std::uint8_t* bgr, std::ptrdiff_t stride) = 0;
    // Interleaved samples in [-1, 1], any count (a whole number of frames of all channels).
    virtual bool WriteAudio(std::span<const float> samples) = 0;
    // Drains the encoders and writes the file's index. Without it the file is incomplete.
    virtual bool Finish() = 0;
    // The codec names as FFmpeg knows them ("h264", "aac").
    virtual std::string VideoCodec() const = 0;
    virtual std::string AudioCodec() const = 0;
};

}  // namespace platform
