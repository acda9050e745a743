// The time at which a file's streams end, found from the time stamps of its packets, for
// files whose header gives no usable duration (MPEG program and elementary streams, MPEG
// audio without a frame count) or one that counts samples the decoder drops (an encoder's
// delay and padding).
#pragma once

#include <string>

#include "reader/FFmpeg.h"

namespace reader {

// Whether the duration in probe's header is not what its streams decode to: it was guessed
// from the bit rate or from time stamps read coarsely, or it counts the samples that the
// decoder drops at the end.
bool NeedsStreamEnd(const AVFormatContext* probe) noexcept;

// The end (seconds on the demuxer's clock) of the later of the streams video and audio (-1:
// none) of the file at path, which probe describes: the end of its last packet, less what the
// decoder drops there. Read from packets near the end of the file where they carry time
// stamps, else by counting every packet from the start. NaN when no packet gives a time.
double StreamEnd(const std::string& path, const AVFormatContext* probe, int video,
                 int audio) noexcept;

}  // namespace reader
