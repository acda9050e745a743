// The class catalogue table.
#include "module/Catalogue.h"

#include "ZorvanMedia.h"
#include "audio/AudioFile.h"
#include "audio/AudioSegment.h"
#include "audio/MPEG3AudioSegment.h"
#include "core/MediaObject.h"
#include "core/ZorvanDragObject.h"
#include "images/StillImage.h"
#include "images/TitleImage.h"
#include "movie/MovieFile.h"
#include "samples/MediaAtom.h"
#include "samples/MediaAtomAudio.h"
#include "samples/MediaAtomImage.h"
#include "video/MediaRenderSource.h"
#include "video/VideoFile.h"
#include "video/VideoSegment.h"

namespace zm {

namespace {
// Catalogue order is registration order.
constexpr CatalogueEntry kCatalogue[] = {
    {&CLSID_MediaObject, 102, &CMediaObject::CreateInstance, "CMediaObject"},
    {&CLSID_videoFile, 103, &CVideoFile::CreateInstance, "CVideoFile"},
    {&CLSID_VideoSegment, 104, &CVideoSegment::CreateInstance, "CVideoSegment"},
    {&CLSID_MediaAtom, 105, &CMediaAtom::CreateInstance, "CMediaAtom"},
    {&CLSID_MediaAtomImage, 106, &CMediaAtomImage::CreateInstance, "CMediaAtomImage"},
    {&CLSID_TitleImage, 107, &CTitleImage::CreateInstance, "CTitleImage"},
    {&CLSID_StillImage, 108, &CStillImage::CreateInstance, "CStillImage"},
    {&CLSID_ZorvanDragObject, 109, &CZorvanDragObject::CreateInstance, "CZorvanDragObject"},
    {&CLSID_MediaAtomAudio, 110, &CMediaAtomAudio::CreateInstance, "CMediaAtomAudio"},
    {&CLSID_MovieFile, 113, &CMovieFile::CreateInstance, "CMovieFile"},
    {&CLSID_AudioFile, 114, &CAudioFile::CreateInstance, "CAudioFile"},
    {&CLSID_AudioSegment, 115, &CAudioSegment::CreateInstance, "CAudioSegment"},
    {&CLSID_MPEG3AudioSegment, 116, &CMPEG3AudioSegment::CreateInstance, "CMPEG3AudioSegment"},
    {&CLSID_MediaRenderSource, 117, &CMediaRenderSource::CreateInstance, "CMediaRenderSource"},
};
static_assert(std::size(kCatalogue) == kCatalogueSize);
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
