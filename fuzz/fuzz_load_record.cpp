// LoadFromDisk of every persisting class on arbitrary payload bytes: the first byte picks the
// class, the rest is the file the loader reads from. Never reads past its fields, never
// crashes; whatever it loads can be saved again.
#include <fcntl.h>

#include <cstdint>
#include <iterator>

#include "FuzzSupport.h"
#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

namespace {
const CLSID* const kPersisting[] = {
    &CLSID_MovieFile,  &CLSID_AudioSegment, &CLSID_MPEG3AudioSegment, &CLSID_videoFile,
    &CLSID_StillImage, &CLSID_TitleImage,   &CLSID_MediaObject,       &CLSID_VideoSegment,
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const CLSID& clsid = *kPersisting[data[0] % std::size(kPersisting)];
    zmfuzz::MemFile file(data + 1, size - 1);
    if (!file.ok()) return 0;
    com::ComPtr<IMediaObject> item;
    if (zm::CreateCatalogueObject(clsid, &item) != S_OK) return 0;
    item->LoadFromDisk(file.fd());
    const int sink = ::open("/dev/null", O_WRONLY);
    item->SaveToDisk(sink);
    ::close(sink);
    BSTR name = nullptr;
    if (item->GetMediaName(&name) == S_OK) CoTaskMemFree(name);
    return 0;
}
