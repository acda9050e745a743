// A WAV segment on arbitrary file bytes: BeginRender and a few spans in a format the input
// picks. Never reads out of bounds, never allocates without bound, never hangs.
#include <cstdint>

#include "FuzzSupport.h"
#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const int kFormats[][3] = {{2, 44100, 16}, {1, 48000, 16}, {6, 22050, 8}, {2, 8000, 32}};
    const auto& format = kFormats[data[0] % 4];
    const double span = 0.01 + (data[1] % 16) * 0.05;
    zmfuzz::MemFile file(data + 2, size - 2);
    if (!file.ok()) return 0;
    com::ComPtr<IMediaObject> item;
    if (zm::CreateCatalogueObject(CLSID_AudioSegment, &item) != S_OK) return 0;
    item->SetMediaFilename(file.widePath());
    com::ComPtr<IMediaSampleSource> source;
    if (com::QueryTo(item.get(), &source) != S_OK) return 0;
    source->SetAudioFormat(format[0], format[1], format[2]);
    if (source->BeginRender() == S_OK) {
        double t = 0;
        for (int i = 0; i < 6; ++i, t += span) {
            IUnknown* image = nullptr;
            IUnknown* audio = nullptr;
            source->GetSamples(&image, &audio, t, t + span);
            if (image) image->Release();
            if (audio) audio->Release();
        }
        source->EndRender();
    }
    return 0;
}
