// Rendering a video segment in 0.1 s spans to 320 x 240, against the ffmpeg command line doing
// the same decoding and scaling on the same file in the same run (x-realtime of both and their
// ratio), and the peak memory of a process that renders a ten-minute file through a segment.
//
// The media files are made once with ffmpeg in $ZM_BENCH_DIR (default /tmp/zm-bench-video):
// 20 s and 10 min of 1920 x 1080, 30 fps H.264 with AAC sound.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSpan = 0.1;
constexpr double kShortSeconds = 20.0;
constexpr double kLongSeconds = 600.0;

std::string WorkDir() {
    const char* dir = std::getenv("ZM_BENCH_DIR");
    const std::string path = dir && *dir ? dir : "/tmp/zm-bench-video";
    fs::create_directories(path);
    return path;
}

// A 1080p30 H.264 file of the given length, made by ffmpeg unless it is there already.
std::string MediaFile(double seconds) {
    const std::string path = WorkDir() + "/h264-1080p30-" + std::to_string(int(seconds)) + "s.mp4";
    if (fs::exists(path) && fs::file_size(path) > 0) return path;
    const std::string cmd =
        "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100 -t " + std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -c:a aac -f mp4 -y '" + path + ".part' && mv '" +
        path + ".part' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
}

// The reader module next to this program's build, registered in a registry of the bench's own.
bool RegisterReader() {
    static const bool done = [] {
        ::setenv("ZORVAN_REGISTRY", (WorkDir() + "/registry.reg").c_str(), 1);
        const fs::path exe = fs::read_symlink("/proc/self/exe");
        const fs::path module = exe.parent_path().parent_path() / "lib" / "libzorvan_reader.so";
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
        return reg && reg() == S_OK;
    }();
    return done;
}

// Renders the whole file through a video segment; false on any failure.
bool RenderSegment(const std::string& path, double seconds) {
    com::ComPtr<IVideoSegment> segment;
    if (zm::CreateCatalogueObject(CLSID_VideoSegment, &segment) != S_OK) return false;
    const std::u16string wide = com::Utf8ToUtf16(path);
    if (segment->CreateFromFile(const_cast<BSTR>(wide.c_str())) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> source;
    if (segment.As(&source) != S_OK) return false;
    if (source->SetImageFormat(320, 240) != S_OK || source->BeginRender() != S_OK) return false;
    const int spans = int(seconds / kSpan + 0.5);
    for (int i = 0; i < spans; ++i) {
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        if (source->GetSamples(&image, &audio, i * kSpan, (i + 1) * kSpan) != S_OK) return false;
        benchmark::DoNotOptimize(image);
        if (image) image->Release();
        if (audio) audio->Release();
    }
    return source->EndRender() == S_OK;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void SegmentVersusFfmpeg(benchmark::State& state) {
    const std::string path = MediaFile(kShortSeconds);
    if (path.empty() || !RegisterReader()) {
        state.SkipWithError("no media file or no reader module");
        return;
    }
    const std::string ffmpeg = "ffmpeg -v error -i '" + path +
                               "' -vf fps=10,scale=320:240:flags=neighbor -f rawvideo "
                               "-pix_fmt bgr24 -y /dev/null";
    double ours = 0.0, theirs = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!RenderSegment(path, kShortSeconds)) {
            state.SkipWithError("render failed");
            return;
        }
        ours += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        if (std::system(ffmpeg.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirs += Seconds(t0);
        ++rounds;
    }
    state.counters["segment_x_realtime"] = kShortSeconds * rounds / ours;
    state.counters["ffmpeg_x_realtime"] = kShortSeconds * rounds / theirs;
    state.counters["segment_over_ffmpeg_time"] = ours / theirs;
}

// The ten-minute render runs in a child process, so its peak resident size is its own.
void PeakMemoryTenMinutes(benchmark::State& state) {
    const std::string path = MediaFile(kLongSeconds);
    if (path.empty() || !RegisterReader()) {
        state.SkipWithError("no media file or no reader module");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(RenderSegment(path, kLongSeconds) ? 0 : 1);
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("render failed");
            return;
        }
        state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
        state.counters["x_realtime"] = kLongSeconds / Seconds(t0);
    }
}

}  // namespace

BENCHMARK(SegmentVersusFfmpeg)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(PeakMemoryTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
