// A video segment of a 20-second 1080p30 H.264 file rendered in 0.1 s spans to 320 x 240
// (frames scaled into the image atom, sound into the audio atom), against the ffmpeg command
// line decoding the same file and scaling it to the same size at the same ten frames a second.
#include "bench/BenchTable.h"
#include "bench/VideoSegmentRender.h"

namespace {

constexpr double kSeconds = 20.0;

std::string InputPath() { return videobench::H264Path(bench::WorkDir(), kSeconds); }

bool Prepare() {
    return !videobench::MakeH264File(bench::WorkDir(), kSeconds).empty() &&
           videobench::RegisterReader(bench::WorkDir());
}

const bench::Register kRow({
    .name = "video segment: 1080p30 H.264 to 320x240 in 0.1 s spans",
    .mediaSeconds = kSeconds,
    .prepare = Prepare,
    .ours = [] { return videobench::RenderSegment(InputPath(), kSeconds); },
    .theirs = videobench::FfmpegCommand(InputPath()),
});

}  // namespace
