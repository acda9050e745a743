// The peak memory of a process that renders a ten-minute 1080p30 H.264 file through a video
// segment in 0.1 s spans at 320 x 240 (goal: at most 150 MB). The file is made once with
// ffmpeg in $ZM_BENCH_DIR (default /tmp/zm-bench-video).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/VideoSegmentRender.h"

namespace {

constexpr double kLongSeconds = 600.0;

std::string WorkDir() {
    const char* dir = std::getenv("ZM_BENCH_DIR");
    const std::string path = dir && *dir ? dir : "/tmp/zm-bench-video";
    std::filesystem::create_directories(path);
    return path;
}

// The render runs in a child process, so the peak resident size measured is its own.
void PeakMemoryTenMinutes(benchmark::State& state) {
    const std::string path = videobench::MakeH264File(WorkDir(), kLongSeconds);
    if (path.empty() || !videobench::RegisterReader(WorkDir())) {
        state.SkipWithError("no media file or no reader module");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(videobench::RenderSegment(path, kLongSeconds) ? 0 : 1);
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("render failed");
            return;
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
        state.counters["x_realtime"] = kLongSeconds / dt.count();
    }
}

}  // namespace

BENCHMARK(PeakMemoryTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
