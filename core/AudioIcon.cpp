// The built-in audio icon and its pictures.
#include "core/AudioIcon.h"

#include "core/MediaObject.h"
#include "core/ResultCodes.h"
#include "platform/draw/Gdi.h"
#include "platform/picture/Picture.h"

namespace zm {

namespace {
constexpr platform::UINT kPictureDescSize = 20;
constexpr BOOL kPictureOwnsBitmap = 1;
}  // namespace

com::ResourceBytes AudioIconBitmap() noexcept {
    return com::FindResource(nullptr, com::kResBitmap, kAudioIconBitmapId);
}

HRESULT MakeAudioIconPicture(com::ComPtr<IUnknown>* field) noexcept {
    if (!field) return E_POINTER;
    // Clearing the field first means any failure below leaves it empty, so the next
    // ReturnAudioIcon call tries again instead of handing out an old picture.
    field->reset();

    const com::ResourceBytes dib = AudioIconBitmap();
    if (!dib.data()) return MEDIA_E_PICTURE;
    const platform::HBITMAP bitmap = platform::CreateBitmapFromPackedDib(dib.data(), dib.size());
    if (!bitmap) return MEDIA_E_PICTURE;

    platform::PICTDESC desc{};
    desc.cbSizeofstruct = kPictureDescSize;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    desc.bmp.hpal = platform::HPALETTE{};
    // Receives the new picture's reference, which Adopt then moves into the field without adding
    // another, so no Release is needed here.
    IPicture* picture = nullptr;
    // A success code with a null picture also counts as failure, so the field never reports
    // success while empty.
    if (platform::OleCreatePictureIndirect(&desc, IID_IPicture, kPictureOwnsBitmap,
                                           reinterpret_cast<void**>(&picture)) != S_OK ||
        !picture) {
        // Ownership passes only to a picture that was made.
        platform::DeleteObject(bitmap);
        return MEDIA_E_PICTURE;
    }
    *field = com::ComPtr<IUnknown>::Adopt(picture);
    return S_OK;
}

HRESULT ReturnAudioIcon(com::ComPtr<IUnknown>* field, IUnknown** icon) noexcept {
    if (!field || !icon) return E_POINTER;
    // The field itself is the cache: only an empty one triggers a build, and two different fields
    // get separate picture objects.
    if (!*field) {
        const HRESULT hr = MakeAudioIconPicture(field);
        if (hr != S_OK) return hr;
    }
    return ReturnIcon(*field, icon);
}

}  // namespace zm
