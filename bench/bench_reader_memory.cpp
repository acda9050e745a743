// Memory of the media reader while one stream of a 1080p H.264 + AAC file is pulled far ahead
// of the other (only audio, only video) or both in time order: the counter rss_growth_MB is
// the largest growth of the resident set over the run, which must stay bounded however long
// the file and whichever stream is read.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZorvanReader.h"
#include "bench/ReaderModule.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

constexpr int kSeconds = 60;

const std::string& InputPath() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("zmbench-reader-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("zmbench-reader-" + std::to_string(::getpid())),
                                        ec);
        });
        const std::string p = (dir / "in1080p.mp4").string();
        const std::string cmd =
            "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi "
            "-i sine=frequency=440:sample_rate=48000 -t " +
            std::to_string(kSeconds) + " -c:v libx264 -preset ultrafast -g 60 -c:a aac -ac 2 -y " +
            p;
        return std::system(cmd.c_str()) == 0 ? p : std::string();
    }();
    return path;
}

double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// pull: 1 video only, 2 audio only, 3 both in time order.
void PullStreams(benchmark::State& state) {
    const int pull = static_cast<int>(state.range(0));
    if (InputPath().empty()) {
        state.SkipWithError("the input could not be made (ffmpeg with libx264 needed)");
        return;
    }
    double growth = 0.0;
    for (auto _ : state) {
        com::ComPtr<IMediaReader> r = bench::NewReader();
        const HRESULT opened = r ? bench::OpenReaderFile(r.get(), InputPath()) : E_FAIL;
        if (opened != S_OK || r->StartReading() != S_OK) {
            state.SkipWithError("the reader cannot open the input");
            return;
        }
        const double base = ResidentMB();
        bool videoDone = !(pull & 1), audioDone = !(pull & 2);
        double videoAt = 0, audioAt = 0;
        for (long reads = 0; !videoDone || !audioDone; ++reads) {
            const int kind = !videoDone && (audioDone || videoAt <= audioAt) ? 1 : 2;
            void* data = nullptr;
            LONG size = 0;
            double start = 0, end = 0;
            const HRESULT hr = r->ReadSample(kind, &data, &size, &start, &end);
            CoTaskMemFree(data);
            if (hr == S_OK)
                (kind == 1 ? videoAt : audioAt) = end;
            else if (hr != MakeHr(0xabcdef01))
                (kind == 1 ? videoDone : audioDone) = true;
            if (reads % 64 == 0) growth = std::max(growth, ResidentMB() - base);
        }
    }
    state.counters["rss_growth_MB"] = growth;
}

BENCHMARK(PullStreams)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
