// WAV files of any content rendered through the audio segment: whatever the chunks and the
// format record claim, BeginRender and GetSamples return a code or whole-frame audio, and
// never read or write out of bounds, hang or allocate without bound. The first input byte
// picks the output format; the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

struct OutputFormat {
    int channels, rate, bits;
};
constexpr OutputFormat kFormats[] = {
    {2, 44100, 16}, {1, 48000, 16}, {2, 44100, 24}, {1, 8000, 8}, {6, 96000, 32}, {2, 22050, 16},
};

int FileDescriptor() {
    static const int fd = ::memfd_create("fuzz-wav", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int fd = FileDescriptor();
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        std::abort();
    const OutputFormat& out = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];

    com::ComPtr<IMediaObject> media;
    if (zm::CreateCatalogueObject(CLSID_AudioSegment, &media) != S_OK) std::abort();
    com::ComPtr<IMediaSampleSource> source;
    if (media.As(&source) != S_OK) std::abort();
    std::u16string path = com::Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
    media->SetMediaFilename(path.data());
    source->SetAudioFormat(out.channels, out.rate, out.bits);
    const double spans[][2] = {{0.0, 0.05}, {0.05, 0.1}, {1.0, 1.03}, {0.02, 0.04}};
    for (const auto& span : spans) {
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        const HRESULT hr = source->GetSamples(&image, &audio, span[0], span[1]);
        if (image) std::abort();
        if (hr != S_OK) {
            if (audio) std::abort();
            continue;
        }
        com::ComPtr<IMediaAtom> atom;
        com::ComPtr<IUnknown>::Adopt(audio).As(&atom);
        if (!atom) std::abort();
        void* bits = nullptr;
        LONG bytes = 0;
        atom->GetBits(&bits, &bytes, nullptr);
        const LONG align = out.channels * out.bits / 8;
        if (bytes % align != 0) std::abort();
        // Touch every byte the atom reports.
        volatile std::uint8_t sink = 0;
        for (LONG i = 0; i < bytes; ++i) sink = sink ^ static_cast<std::uint8_t*>(bits)[i];
    }
    source->EndRender();
    return 0;
}
