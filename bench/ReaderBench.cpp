// The media reader: a 60-second 720p H.264 + AAC file read to its end (every frame as 24-bit
// rows, every audio block as 16-bit PCM, the two pulled in time order as a render does),
// against the ffmpeg command line decoding the same file to the same formats.
#include <cstdlib>
#include <string>

#include "bench/BenchTable.h"
#include "bench/ReaderModule.h"

namespace {

constexpr double kSeconds = 60.0;

std::string InputPath() { return bench::WorkDir() + "/in720p.mp4"; }

bool MakeInput() {
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset veryfast -g 60 "
        "-c:a aac -ac 2 -y " +
        InputPath();
    return std::system(cmd.c_str()) == 0;
}

bool ReadToTheEnd() {
    com::ComPtr<IMediaReader> r = bench::NewReader();
    if (!r) return false;
    if (bench::OpenReaderFile(r.get(), InputPath()) != S_OK || r->StartReading() != S_OK)
        return false;
    double videoAt = 0.0, audioAt = 0.0;
    bool videoDone = false, audioDone = false;
    while (!videoDone || !audioDone) {
        // Whichever stream is behind is read next.
        const int kind = !videoDone && (audioDone || videoAt <= audioAt) ? 1 : 2;
        void* data = nullptr;
        LONG size = 0;
        double start = 0, end = 0;
        const HRESULT hr = r->ReadSample(kind, &data, &size, &start, &end);
        CoTaskMemFree(data);
        if (hr == S_OK) {
            (kind == 1 ? videoAt : audioAt) = end;
        } else if (hr == MakeHr(0xa0010022)) {
            (kind == 1 ? videoDone : audioDone) = true;
        } else if (hr != MakeHr(0xabcdef01)) {
            return false;
        }
    }
    return videoAt > kSeconds - 1 && audioAt > kSeconds - 1;
}

const bench::Register kRow({
    .name = "media reader: 720p H.264 + AAC to BGR24 and s16",
    .mediaSeconds = kSeconds,
    .prepare = MakeInput,
    .ours = ReadToTheEnd,
    .theirs = "ffmpeg -nostdin -v error -i " + InputPath() +
              " -pix_fmt bgr24 -sample_fmt s16 -f null -",
});

}  // namespace
