// WAV rendering: a 10-minute 48 kHz 24-bit mono file delivered as 44.1 kHz 16-bit stereo in
// 0.1 s spans through GetSamples, against the ffmpeg command line converting the same file.
#include <cmath>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "bench/BenchTable.h"
#include "module/Catalogue.h"
#include "platform/writers/AudioEncoder.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

// Times the WAV segment through its public interfaces against an outside converter. MakeInput
// writes the source file once, RenderThroughSegment plays it span by span, and the static row at
// the end registers both with the benchmark table. Each run creates a new segment, so opening the
// file is part of the measured time.
constexpr double kSeconds = 600.0;
constexpr int kRate = 48000;
constexpr double kSpan = 0.1;

std::string WavPath() { return bench::WorkDir() + "/in48k24mono.wav"; }

bool MakeInput() {
    std::vector<float> s(static_cast<std::size_t>(kSeconds * kRate));
    // The fixed seed makes the same samples every time.
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        // The top 24 bits scale to 0..1, so the noise stays within 0.025 either way and the sum
        // within 0.425, clear of clipping.
        s[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * t) +
                                  0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
    }
    return platform::WriteWavFile(WavPath(), platform::WavEncoding::Pcm24, 1, kRate, s);
}

bool RenderThroughSegment() {
    com::ComPtr<IMediaObject> obj;
    if (zm::CreateCatalogueObject(CLSID_AudioSegment, &obj) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> src;
    if (obj.As(&src) != S_OK) return false;
    std::u16string path = com::Utf8ToUtf16(WavPath());
    obj->SetMediaFilename(path.data());
    src->SetAudioFormat(2, 44100, 16);
    if (src->BeginRender() != S_OK) return false;
    // Rounds because 0.1 is not exact in binary; truncation could lose the last of the 6000 spans.
    const int spans = static_cast<int>(std::lround(kSeconds / kSpan));
    volatile unsigned sink = 0;
    for (int k = 0; k < spans; ++k) {
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        if (src->GetSamples(&image, &audio, k * kSpan, (k + 1) * kSpan) != S_OK) return false;
        com::ComPtr<IMediaAtom> atom;
        // Adopt takes over the reference GetSamples returned, so it is released without another
        // AddRef.
        com::ComPtr<IUnknown>::Adopt(audio).As(&atom);
        void* bits = nullptr;
        LONG size = 0;
        // 0.1 s at 44100 Hz is 4410 frames of 4 bytes, 17640 bytes; another size fails the run.
        if (!atom || atom->GetBits(&bits, &size, nullptr) != S_OK || size != 17640) return false;
        // Reading into a volatile keeps the access to the delivered data from being optimised
        // away.
        sink = sink + static_cast<unsigned char*>(bits)[size - 1];
    }
    return src->EndRender() == S_OK;
}

const bench::Register kRow({
    .name = "WAV 48k/24/mono -> 44.1k/16/stereo, 0.1 s spans",
    .mediaSeconds = kSeconds,
    .prepare = MakeInput,
    .ours = RenderThroughSegment,
    .theirs = "ffmpeg -nostdin -v error -i " + WavPath() +
              " -ar 44100 -ac 2 -sample_fmt s16 -f s16le -y /dev/null",
});

}  // namespace
