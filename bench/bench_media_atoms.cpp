// Image atom scaling and audio atom filling, each reported against memcpy of the bytes the
// atom writes (ratio = atom time / memcpy time, both measured in this run on the same sizes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

namespace {

// Seconds per memcpy of n bytes, best of a few rounds.
double MemcpySeconds(std::size_t n) {
    // Building the vectors writes to both buffers, so their pages are already touched before the
    // first timed copy.
    std::vector<std::uint8_t> a(n, 1), b(n);
    double best = 1e9;
    // Each round averages 50 copies and the lowest average wins, so a round slowed by other work
    // on the machine does not raise the baseline.
    for (int round = 0; round < 5; ++round) {
        const int reps = 50;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(b.data(), a.data(), n);
            // Nothing reads b afterwards; these two calls stop the compiler from dropping the
            // copies.
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count() / reps);
    }
    return best;
}

void StretchCopyImage(benchmark::State& state) {
    const int srcWidth = static_cast<int>(state.range(0)),
              srcHeight = static_cast<int>(state.range(1));
    const int destWidth = static_cast<int>(state.range(2)),
              destHeight = static_cast<int>(state.range(3));
    const int srcDepth = static_cast<int>(state.range(4));
    // Rows are packed with no padding: 720 x 576 at 16 bits gives 829440 bytes. The widths
    // registered below all give rows that are a multiple of four bytes.
    std::vector<std::uint8_t> src(static_cast<std::size_t>(srcWidth) * srcHeight * srcDepth / 8,
                                  0x3C);
    com::ComPtr<IMediaAtomImage> image;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomImage, &image) != S_OK) {
        state.SkipWithError("no image atom");
        return;
    }
    // The ratio needs seconds per call inside this function, so the loop is timed here as well as
    // by the library.
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        image->StretchCopyImage(srcWidth, srcHeight, srcDepth, src.data(), destWidth, destHeight,
                                24);
        ++n;
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    // The output is 24-bit whatever the source depth, so 320 x 240 counts as 230400 bytes.
    const std::size_t destBytes = static_cast<std::size_t>(destWidth) * destHeight * 3;
    state.SetBytesProcessed(n * static_cast<std::int64_t>(destBytes));
    // The memcpy baseline runs after dt is taken, so it adds nothing to the atom's time. A value
    // of 2 means the atom took twice as long as the plain copy.
    state.counters["vs_memcpy"] = (dt.count() / static_cast<double>(n)) / MemcpySeconds(destBytes);
}

void CreateNewAudioSample(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0)) / 1000.0;
    com::ComPtr<IMediaAtomAudio> audio;
    if (zm::CreateCatalogueObject(CLSID_MediaAtomAudio, &audio) != S_OK) {
        state.SkipWithError("no audio atom");
        return;
    }
    // An argument of 100 ms becomes 0.1 s and 17640 bytes. The same count feeds both the byte rate
    // and the memcpy baseline.
    const std::size_t bytes = static_cast<std::size_t>(176400 * seconds);
    // The four extra bytes are left out of the reported throughput.
    std::vector<std::uint8_t> data(bytes + 4, 0x11);
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        audio->CreateNewAudioSample(seconds, data.data());
        ++n;
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    state.SetBytesProcessed(n * static_cast<std::int64_t>(bytes));
    state.counters["vs_memcpy"] = (dt.count() / static_cast<double>(n)) / MemcpySeconds(bytes);
}

}  // namespace

// The order must match state.range(0) to range(4), with depth last. The cases cover shrinking,
// equal size, enlarging four times each way, and 32-bit and 16-bit sources.
BENCHMARK(StretchCopyImage)
    ->ArgNames({"sw", "sh", "dw", "dh", "depth"})
    ->Args({1920, 1080, 320, 240, 24})
    ->Args({640, 480, 640, 480, 24})
    ->Args({320, 240, 1280, 960, 24})
    ->Args({720, 576, 320, 240, 32})
    ->Args({720, 576, 320, 240, 16});
BENCHMARK(CreateNewAudioSample)->ArgName("ms")->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
