// Joining MP4 movies without coding them again: what a file holds (its streams' coding, its
// packets counted and checked), and one movie made of the video of several files played one
// after another with the audio of another file, the packets copied as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One stream's coding as the file declares it, and its packets as read.
struct MovieStreamFacts {
    bool present = false;
    std::string codec;  // FFmpeg's name: "h264", "aac"
    int width = 0, height = 0;
    std::string pixelFormat;
    int sampleRate = 0, channels = 0;
    int delay = 0;  // frames a decoder holds back for reordering (B-frames)
    // The decoder configuration (an H.264 stream's parameter sets, AAC's configuration).
    std::vector<std::uint8_t> extradata;
    // The encoder's account of its build and settings, where the stream carries one (x264
    // writes it into its first picture): "x264 - core 164 r3095 baee400 - ... - options: ...".
    std::string encoder;
    std::int64_t packets = 0;
    bool startsWithKeyFrame = false;
    double seconds = 0.0;  // from the first packet's time to the end of the last
};

struct MovieFacts {
    std::string comment;  // the file's comment, "" when it has none
    MovieStreamFacts video, audio;
    int otherStreams = 0;  // streams besides the first video and first audio stream
};

// Opens PATH as an MP4 file (the name is a file name, never a URL) and reads every packet
// without decoding. False with *error saying what is wrong (it cannot be opened, it is not an
// MP4 file or has no index, a packet cannot be read or is marked damaged).
bool ReadMovieFacts(const std::string& path, MovieFacts* facts, std::string* error);

// How b's coding differs from a's in what the parts of one joined stream must share, as a
// phrase ("its frame size: 320x240 here, 160x120 there"); "" when it does not.
std::string CodingDifference(const MovieStreamFacts& a, const MovieStreamFacts& b);

// Writes OUT, an MP4 file: the video packets of videoParts one part after another, each part
// starting where the frames of the ones before it end at the frame rate given, and, unless
// audioPart is empty, the audio packets of audioPart as they are. The parts' video must share
// its coding (CodingDifference), which is taken from the first part. False with *error on
// failure; OUT is then incomplete and left for the caller to remove.
bool JoinMovies(const std::string& out, const std::vector<std::string>& videoParts,
                int frameRateNum, int frameRateDen, const std::string& audioPart,
                std::string* error);

}  // namespace platform
