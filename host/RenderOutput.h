// Where a render goes: an MP4 movie, a Y4M video stream, a WAV file or a folder of PNG
// frames, each written under a temporary name and put in place only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Timeline.h"

namespace zmhost {

enum class OutputKind { Mp4, Y4m, Wav, PngFolder };

// The kind an output path asks for: by its extension, a folder for a trailing '/', an
// existing folder or no extension; false for an unknown extension.
bool OutputKindOf(const std::string& path, OutputKind* kind);
const char* OutputKindName(OutputKind kind);

class RenderOutput {
public:
    static std::unique_ptr<RenderOutput> Open(const std::string& path, OutputKind kind,
                                              const RenderSettings& settings, std::string* error);
    virtual ~RenderOutput() = default;
    // One span: its frame (bottom row first) and its samples (interleaved, at the output width).
    virtual bool Write(const std::vector<std::uint8_t>& frame,
                       const std::vector<std::int32_t>& samples, std::string* error) = 0;
    // Completes the output and puts it in place.
    virtual bool Finish(std::string* error) = 0;
    // What was written, for the summary line ("h264 + aac").
    virtual std::string Description() const = 0;
};

// Frames per second of a span length as a fraction (0.04 s gives 25/1).
void FrameRateOf(double span, int* num, int* den);

}  // namespace zmhost
