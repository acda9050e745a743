// Building the thumbnails of a video file.
#include "video/VideoThumbnail.h"

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/Result.h"

namespace zm {

bool BuildVideoThumbnail(const std::string&, int, int, com::ComPtr<IUnknown>*) noexcept {
    return false;  // TEMPORARY until the AVI reader is in the tree
}

HRESULT BuildNameThumbnail(const std::string&, com::ComPtr<IUnknown>* picture) noexcept {
    *picture = nullptr;
    com::ComPtr<ITitleImage> title;
    RETURN_IF_NONZERO(CreateCatalogueObject(CLSID_TitleImage, &title));
    return E_NOTIMPL;  // TEMPORARY until the font record and main window are in the tree
}

void ShowThumbnailMemoryMessage() noexcept {}  // TEMPORARY

}  // namespace zm
