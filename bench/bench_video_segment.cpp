// The peak memory of a process that renders a ten-minute and a sixty-minute 1080p30 H.264 file
// through a video segment in 0.1 s spans at 320 x 240 (goal: at most 150 MB, and the longer
// file within 10% of the shorter: memory must not grow with the length). The files are made
// once with ffmpeg in $ZM_BENCH_DIR (default /tmp/zm-bench-video): the long one is the short
// one six times over, joined without coding again.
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
constexpr double kLongerSeconds = 3600.0;

std::string WorkDir() {
    const char* dir = std::getenv("ZM_BENCH_DIR");
    const std::string path = dir && *dir ? dir : "/tmp/zm-bench-video";
    std::filesystem::create_directories(path);
    return path;
}

// The ten-minute file six times over, joined by ffmpeg's concat demuxer.
std::string MakeLongerFile() {
    const std::string part = videobench::MakeH264File(WorkDir(), kLongSeconds);
    if (part.empty()) return part;
    const std::string path = videobench::H264Path(WorkDir(), kLongerSeconds);
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0) return path;
    const std::string list = WorkDir() + "/concat.txt";
    const std::string cmd = "for i in 1 2 3 4 5 6; do echo \"file '" + part + "'\"; done > '" +
                            list + "' && ffmpeg -nostdin -v error -f concat -safe 0 -i '" + list +
                            "' -c copy -f mp4 -y '" + path + ".part' && mv '" + path + ".part' '" +
                            path + "'";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// The render runs in a child process, so the peak resident size measured is its own.
void PeakMemory(benchmark::State& state, double seconds) {
    const std::string path =
        seconds > kLongSeconds ? MakeLongerFile() : videobench::MakeH264File(WorkDir(), seconds);
    if (path.empty() || !videobench::RegisterReader(WorkDir())) {
        state.SkipWithError("no media file or no reader module");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(videobench::RenderSegment(path, seconds) ? 0 : 1);
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("render failed");
            return;
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
        state.counters["x_realtime"] = seconds / dt.count();
    }
}

void PeakMemoryTenMinutes(benchmark::State& state) { PeakMemory(state, kLongSeconds); }
void PeakMemorySixtyMinutes(benchmark::State& state) { PeakMemory(state, kLongerSeconds); }

}  // namespace

BENCHMARK(PeakMemoryTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(PeakMemorySixtyMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
