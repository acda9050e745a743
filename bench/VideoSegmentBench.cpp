// A video segment of a 20-second 1080p30 file rendered in 0.1 s spans to 320 x 240 (or 1280 x
// 720), frames scaled into the image atom and sound into the audio atom, for the codecs of
// real footage. Each is timed against the ffmpeg command line decoding the same file and
// scaling it to the same size at the same ten frames a second (with ffmpeg's own thread count
// and with 8 decoder threads), and against ffmpeg decoding the video alone (the same two
// ways), the bound of any path through the same decoder. On fewer processors:
//   ZM_BENCH_DIR=/tmp/zm-bench-inputs taskset -c 0-3 build-bench/bin/bench_ratios 3 "video segment"
// ($ZM_BENCH_DIR keeps the 20-second inputs between runs.)
#include "bench/BenchTable.h"
#include "bench/VideoSegmentRender.h"

namespace {

constexpr double kSeconds = 20.0;

struct Input {
    const char* row;
    const char* file;
    const char* options;  // ffmpeg's output options; empty: the shared H.264 file
    int width = 320;
    int height = 240;
};

const Input kInputs[] = {
    {"video segment: 1080p30 H.264 to 320x240 in 0.1 s spans", "", ""},
    {"video segment: 1080p30 H.264 to 1280x720", "", "", 1280, 720},
    {"video segment: 1080p30 MPEG-4 Visual (AVI) to 320x240", "mpeg4-1080p30.avi",
     "-c:v mpeg4 -q:v 4 -bf 2 -g 60 -c:a pcm_s16le"},
    {"video segment: 1080p30 MPEG-2 (PS) to 320x240", "mpeg2-1080p30.mpg",
     "-c:v mpeg2video -q:v 4 -bf 2 -g 15 -c:a mp2 -f vob"},
    {"video segment: 1080p30 MJPEG (AVI) to 320x240", "mjpeg-1080p30.avi",
     "-c:v mjpeg -q:v 4 -c:a pcm_s16le"},
    {"video segment: 1080p30 ProRes 422 LT (MOV) to 320x240", "prores-1080p30.mov",
     "-c:v prores_ks -profile:v 1 -c:a pcm_s16le"},
    // 10-bit 4:2:0 at a third of its size: no compact frame is worth it.
    {"video segment: 1080p30 H.264 High 10 to 640x360", "h264high10-1080p30.mp4",
     "-c:v libx264 -preset veryfast -pix_fmt yuv420p10le -bf 2 -g 60 -c:a aac", 640, 360},
};

std::string PathOf(const Input& in) {
    return *in.file ? bench::WorkDir() + "/" + in.file
                    : videobench::H264Path(bench::WorkDir(), kSeconds);
}

bool Prepare(const Input& in) {
    const std::string made =
        *in.file ? videobench::MakeVideoFile(bench::WorkDir(), in.file, in.options, kSeconds)
                 : videobench::MakeH264File(bench::WorkDir(), kSeconds);
    return !made.empty() && videobench::RegisterReader(bench::WorkDir());
}

bench::Row RowOf(const Input& in) {
    const std::string path = PathOf(in);
    return bench::Row{
        .name = in.row,
        .mediaSeconds = kSeconds,
        .prepare = [in] { return Prepare(in); },
        .ours =
            [in] { return videobench::RenderSegment(PathOf(in), kSeconds, in.width, in.height); },
        .theirs = videobench::FfmpegCommand(path, in.width, in.height),
        .alsoTheirs = {videobench::FfmpegCommand(path, in.width, in.height, 8),
                       videobench::DecodeOnlyCommand(path), videobench::DecodeOnlyCommand(path, 8)},
    };
}

const bench::Register kRows[] = {
    bench::Register(RowOf(kInputs[0])), bench::Register(RowOf(kInputs[1])),
    bench::Register(RowOf(kInputs[2])), bench::Register(RowOf(kInputs[3])),
    bench::Register(RowOf(kInputs[4])), bench::Register(RowOf(kInputs[5])),
    bench::Register(RowOf(kInputs[6])),
};

}  // namespace
