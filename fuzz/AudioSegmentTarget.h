// An audio segment on arbitrary file bytes: BeginRender and a few spans in an output format
// and span length the first two bytes pick, in order and then one jump back (a restart).
// Never reads out of bounds, never allocates without bound, never hangs.
#pragma once

#include <cstdint>

#include "FuzzSupport.h"
#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

namespace zmfuzz {

inline void RenderAudioSegment(const CLSID& clsid, const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    static const int kFormats[][3] = {{2, 44100, 16}, {1, 48000, 16}, {6, 22050, 8}, {2, 8000, 32}};
    const auto& format = kFormats[data[0] % 4];
    const double span = 0.01 + (data[1] % 16) * 0.05;
    MemFile file(data + 2, size - 2);
    if (!file.ok()) return;
    com::ComPtr<IMediaObject> item;
    if (zm::CreateCatalogueObject(clsid, &item) != S_OK) return;
    item->SetMediaFilename(file.widePath());
    com::ComPtr<IMediaSampleSource> source;
    if (com::QueryTo(item.get(), &source) != S_OK) return;
    source->SetAudioFormat(format[0], format[1], format[2]);
    if (source->BeginRender() == S_OK) {
        for (int i = 0; i < 7; ++i) {
            const double t = (i < 6 ? i : 1) * span;
            IUnknown* image = nullptr;
            IUnknown* audio = nullptr;
            source->GetSamples(&image, &audio, t, t + span);
            if (image) image->Release();
            if (audio) audio->Release();
        }
        source->EndRender();
    }
}

}  // namespace zmfuzz
