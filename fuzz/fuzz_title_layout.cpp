// A title on its owner's canvas with arbitrary text and an arbitrary font description: the
// first 60 bytes are the font record (face name included), then the flags, alignment and the
// text as UTF-16 code units (unpaired surrogates and all). Creating, drawing, rendering a
// frame and the icon never crash, never read past the text, never allocate without bound.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "platform/draw/LogFont.h"
#include "platform/ui/Window.h"
#include "runtime/ComPtr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = sizeof(platform::LOGFONTA) + 2;
    if (size < kHeader) return 0;
    static const platform::HWND owner = platform::CreateWindow();
    platform::LOGFONTA face;
    std::memcpy(&face, data, sizeof face);
    // Keep the sizes where a font can be made in reasonable time; the rest is as given.
    face.lfHeight %= 200;
    face.lfWidth %= 200;
    const int flags = data[sizeof face] | 1;  // the font is always set
    const int alignment = std::int8_t(data[sizeof face + 1]) % 4;
    std::vector<OLECHAR> text((size - kHeader) / 2 + 1, 0);
    std::memcpy(text.data(), data + kHeader, (size - kHeader) / 2 * 2);

    com::ComPtr<ITitleImage> title;
    if (zm::CreateCatalogueObject(CLSID_TitleImage, &title) != S_OK) return 0;
    title->SetOwner(LONG(owner));
    if (title->CreateTitle(flags, reinterpret_cast<LONG_PTR>(&face), 0x00FFFFFF, 0x00402000,
                           alignment, text.data()) != S_OK)
        return 0;
    com::ComPtr<IMediaSampleSource> source;
    if (title.As(&source) == S_OK) {
        source->SetImageFormat(64 + data[0] % 64, 48 + data[1] % 48);
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        if (source->GetSamples(&image, &audio, 0.0, 1.0) == S_OK) {
            if (image) image->Release();
            if (audio) audio->Release();
        }
    }
    com::ComPtr<IMediaObject> item;
    if (title.As(&item) == S_OK) {
        IUnknown* icon = nullptr;
        if (item->GetMediaIcon(&icon) == S_OK && icon) icon->Release();
    }
    return 0;
}
