// Opening an MP3 item: a 10-minute 128 kbit/s file from SetMediaFilename through BeginRender to
// its first 0.04 s span, against the ffmpeg command line decoding the same first 0.04 s. Opening
// reads the file's first frame only; the scan of every frame header that opening once made,
// and that the exact length still costs when it is asked for, is timed beside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "bench/BenchTable.h"
#include "module/Catalogue.h"
#include "platform/audio/Mp3Decoder.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

constexpr double kSpan = 0.04;

std::string Mp3Path() { return bench::WorkDir() + "/ten-minutes.mp3"; }

bool MakeInput() {
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 "
        "-ac 2 -c:a libmp3lame -b:a 128k -y " +
        Mp3Path();
    if (std::system(cmd.c_str()) != 0) return false;
    platform::Mp3Decoder decoder;
    if (!decoder.Open(Mp3Path())) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t frames = decoder.Length();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  the exact length (%.3f s) by a scan of every frame header: %.1f ms\n",
                double(frames) / 44100.0, ms);
    return frames > 0;
}

bool OpenAndFirstSpan() {
    com::ComPtr<IMediaObject> obj;
    if (zm::CreateCatalogueObject(CLSID_MPEG3AudioSegment, &obj) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> src;
    if (obj.As(&src) != S_OK) return false;
    std::u16string path = com::Utf8ToUtf16(Mp3Path());
    obj->SetMediaFilename(path.data());
    src->SetAudioFormat(2, 44100, 16);
    if (src->BeginRender() != S_OK) return false;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    if (src->GetSamples(&image, &audio, 0.0, kSpan) != S_OK) return false;
    com::ComPtr<IMediaAtom> atom;
    com::ComPtr<IUnknown>::Adopt(audio).As(&atom);
    LONG size = 0;
    if (!atom || atom->GetSampleSize(&size) != S_OK || size != 1764 * 4) return false;
    return src->EndRender() == S_OK;
}

const bench::Register kRow({
    .name = "MP3 item, 10 min file: open + first 0.04 s span",
    .mediaSeconds = kSpan,
    .prepare = MakeInput,
    .ours = OpenAndFirstSpan,
    .theirs = "ffmpeg -nostdin -v error -i " + Mp3Path() + " -t 0.04 -f s16le -y /dev/null",
});

}  // namespace
