// The class catalogue table.
#include "module/Catalogue.h"

#include "ZorvanMedia.h"
#include "core/MediaObject.h"
#include "movie/MovieFile.h"
#include "samples/MediaAtom.h"
#include "samples/MediaAtomAudio.h"
#include "samples/MediaAtomImage.h"

namespace zm {

namespace {
// Catalogue order is registration order.
constexpr CatalogueEntry kCatalogue[] = {
    {&CLSID_MediaObject, 102, &CMediaObject::CreateInstance, "CMediaObject"},
    {&CLSID_videoFile, 103, nullptr, "CVideoFile"},
    {&CLSID_VideoSegment, 104, nullptr, "CVideoSegment"},
    {&CLSID_MediaAtom, 105, &CMediaAtom::CreateInstance, "CMediaAtom"},
    {&CLSID_MediaAtomImage, 106, &CMediaAtomImage::CreateInstance, "CMediaAtomImage"},
    {&CLSID_TitleImage, 107, nullptr, "CTitleImage"},
    {&CLSID_StillImage, 108, nullptr, "CStillImage"},
    {&CLSID_ZorvanDragObject, 109, nullptr, "CZorvanDragObject"},
    {&CLSID_MediaAtomAudio, 110, &CMediaAtomAudio::CreateInstance, "CMediaAtomAudio"},
    {&CLSID_MovieFile, 113, &CMovieFile::CreateInstance, "CMovieFile"},
    {&CLSID_AudioFile, 114, nullptr, "CAudioFile"},
    {&CLSID_AudioSegment, 115, nullptr, "CAudioSegment"},
    {&CLSID_MPEG3AudioSegment, 116, nullptr, "CMPEG3AudioSegment"},
    {&CLSID_MediaRenderSource, 117, nullptr, "CMediaRenderSource"},
};
}  // namespace

std::span<const CatalogueEntry> Catalogue() noexcept { return kCatalogue; }

const CatalogueEntry* FindCatalogueEntry(REFCLSID clsid) noexcept {
    for (const auto& e : kCatalogue)
        if (*e.clsid == clsid) return &e;
    return nullptr;
}

HRESULT CreateCatalogueObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const CatalogueEntry* e = FindCatalogueEntry(clsid);
    if (!e || !e->create) return CLASS_E_CLASSNOTAVAILABLE;
    return e->create(outer, riid, ppv);
}

}  // namespace zm
