// Building the thumbnails of a video file.
#include "video/VideoThumbnail.h"

#include <cstring>

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/LogFont.h"
#include "platform/UiServices.h"
#include "platform/Window.h"
#include "runtime/Result.h"

namespace zm {

bool BuildVideoThumbnail(const std::string&, int, int, com::ComPtr<IUnknown>*) noexcept {
    return false;  // TEMPORARY until the AVI reader is in the tree
}

namespace {
constexpr int kTitleAllParts = 31;
constexpr LONG kTitleTextColour = 0x00FFFFFF;  // white
constexpr LONG kTitleBackColour = 0;           // black
constexpr int kTitleCentred = 0;
constexpr std::int32_t kTitleFontHeight = -48;
constexpr std::int32_t kTitleFontWeight = 400;
constexpr char kTitleFontFace[] = "Times New Roman";
constexpr char kNoThumbnailMessage[] = "Out of memory constructing video thumbnail?";
}  // namespace

HRESULT BuildNameThumbnail(const std::string& name, com::ComPtr<IUnknown>* picture) noexcept {
    *picture = nullptr;
    com::ComPtr<ITitleImage> title;
    RETURN_IF_NONZERO(CreateCatalogueObject(CLSID_TitleImage, &title));
    platform::LOGFONTA font{};
    font.lfHeight = kTitleFontHeight;
    font.lfWeight = kTitleFontWeight;
    std::memcpy(font.lfFaceName, kTitleFontFace, sizeof kTitleFontFace);
    // Without a main window the title draws nothing and the caller reports that.
    RETURN_IF_NONZERO(title->SetOwner(LONG(platform::GetMainWindow())));
    TaskString text(name);
    if (!text.text) return MEDIA_E_OUTOFMEMORY;
    RETURN_IF_NONZERO(title->CreateTitle(kTitleAllParts, reinterpret_cast<LONG_PTR>(&font),
                                         kTitleTextColour, kTitleBackColour, kTitleCentred,
                                         text.text));
    com::ComPtr<IMediaObject> media;
    RETURN_IF_NONZERO(title.As(&media));
    return media->GetMediaIcon(picture->put());
}

void ShowThumbnailMemoryMessage() noexcept {
    platform::AfxMessageBox(kNoThumbnailMessage, platform::MB_OK);
}

}  // namespace zm
