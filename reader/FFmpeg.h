// The FFmpeg owners the reader holds, and the one way it opens a file.
#pragma once

#include <string>

#include "platform/video/FFmpeg.h"

namespace reader {

using platform::CodecCloser;
using platform::CodecPtr;
using platform::FormatCloser;
using platform::FormatPtr;
using platform::FrameFreer;
using platform::FramePtr;
using platform::PacketFreer;
using platform::PacketPtr;
using platform::ResamplerFreer;
using platform::ResamplerPtr;
using platform::ScalerFreer;
using platform::ScalerPtr;

// Opens a local file for demuxing and reads its stream information. Only the file protocol
// is allowed, so a name that looks like a URL ("http:...", "pipe:") is still a file name.
// Returns 0 or a negative FFmpeg error.
int OpenDemuxer(const std::string& path, FormatPtr* out) noexcept;

// Opens a decoder for a stream with these parameters and time base: with `threads` threads of
// `threadType` (0: FFmpeg's own choice), at 1/2^lowres of the stream's size as far as the
// decoder offers it. Returns 0 or a negative FFmpeg error.
int OpenDecoder(const AVCodecParameters* params, AVRational timeBase, int threads, int threadType,
                int lowres, CodecPtr* out) noexcept;

}  // namespace reader
