// Building the thumbnails of a video file.
#include "video/VideoThumbnail.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "ZorvanMedia.h"
#include "core/MediaString.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/draw/Gdi.h"
#include "platform/draw/LogFont.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "platform/video/AviFile.h"
#include "platform/video/VideoDecompressor.h"
#include "runtime/Result.h"
#include "video/ThumbnailBitmap.h"

namespace zm {

namespace {

// No frame buffer of a thumbnail build grows beyond this, whatever a file's headers claim.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t(256) << 20;
constexpr BOOL kDeleteOnRelease = 1;
constexpr BOOL kRunMode = 0;

// Ends a decompression that was begun, on every path out of the build.
struct DecompressionSession {
    platform::VideoDecompressor* decompressor = nullptr;
    ~DecompressionSession() {
        if (decompressor) decompressor->End();
    }
};

// A global block that is freed unless a stream took it over.
struct GlobalBlock {
    platform::HGLOBAL handle = 0;
    ~GlobalBlock() {
        if (handle) platform::GlobalFree(handle);
    }
};

bool AllocateZeroed(std::vector<std::uint8_t>* buffer, std::uint64_t size) {
    if (size == 0 || size > kMaxFrameBytes) return false;
    try {
        buffer->assign(std::size_t(size), 0);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool BuildVideoThumbnail(const std::string& path, int width, int height,
                         com::ComPtr<IUnknown>* picture) noexcept {
    try {
        // The file, its first video stream and the stream's 40-byte bitmap header.
        std::unique_ptr<platform::AviFile> avi;
        if (platform::AviFile::Open(path, &avi) != S_OK || !avi) return false;
        const platform::AviStreamInfo& stream = avi->StreamInfo();
        std::uint8_t streamFormat[kBitmapInfoHeaderBytes] = {};
        LONG formatSize = 0;
        if (avi->Format().size() < kBitmapInfoHeaderBytes ||
            avi->ReadFormat(streamFormat, &formatSize) != S_OK ||
            formatSize < LONG(kBitmapInfoHeaderBytes))
            return false;
        const FrameLayout streamLayout = ReadFrameLayout(streamFormat);

        // A decompressor for a compressed stream; its output format is the frame format.
        std::uint8_t frameFormat[kBitmapInfoHeaderBytes];
        std::memcpy(frameFormat, streamFormat, sizeof frameFormat);
        std::unique_ptr<platform::VideoDecompressor> decompressor;
        DecompressionSession session;
        std::vector<std::uint8_t> frameBuffer;
        if (streamLayout.compression != 0) {
            decompressor = platform::ICLocate(platform::ICTYPE_VIDEO, stream.handler, avi->Format(),
                                              nullptr, platform::ICMODE_DECOMPRESS);
            if (!decompressor) return false;
            platform::BITMAPINFOHEADER output{};
            if (decompressor->GetFormat(&output) != platform::ICERR_OK) return false;
            if (decompressor->Query(output) != platform::ICERR_OK) return false;
            if (!AllocateZeroed(&frameBuffer, output.biSizeImage)) return false;
            if (decompressor->Begin(output) != platform::ICERR_OK) return false;
            session.decompressor = decompressor.get();
            std::memcpy(frameFormat, &output, sizeof frameFormat);
        }

        // The first key frame at or after the middle of the stream.
        std::vector<std::uint8_t> readBuffer;
        if (!AllocateZeroed(&readBuffer, stream.suggestedBufferSize)) return false;
        // Counted wide: sample numbers come from the file and may lie at the top of their range.
        const std::int64_t middle = std::int64_t(avi->Start()) + avi->Length() / 2 + 1;
        const LONG position =
            LONG(std::min<std::int64_t>(middle, std::numeric_limits<LONG>::max()));
        const LONG key = avi->FindKeyFrame(position);
        if (key < 0) return false;
        LONG bytesRead = 0;
        if (avi->Read(key, readBuffer, &bytesRead) != S_OK || bytesRead < 0 ||
            std::size_t(bytesRead) > readBuffer.size())
            return false;
        const std::span<const std::uint8_t> sample(readBuffer.data(), std::size_t(bytesRead));

        // The decoded frame: decompressed, or for an uncompressed stream the bytes as read, so
        // an image size field of 0 or beyond the buffer never leads outside either buffer.
        std::span<const std::uint8_t> frame = sample;
        if (decompressor) {
            if (decompressor->Decompress(0, sample, frameBuffer) != platform::ICERR_OK &&
                decompressor->Decompress(platform::ICDECOMPRESS_NOTKEYFRAME, sample, frameBuffer) !=
                    platform::ICERR_OK)
                return false;
            session.decompressor = nullptr;
            decompressor->End();
            decompressor.reset();
            frame = frameBuffer;
        }
        const FrameLayout layout = ReadFrameLayout(frameFormat);
        if (layout.bitCount != 16 && layout.bitCount != 24 && layout.bitCount != 32) return false;

        // The BMP file in movable global memory, handed to the picture decoder by a stream
        // that frees the block when it is released.
        const std::size_t bmpBytes = ThumbnailBmpBytes(width, height);
        GlobalBlock block;
        block.handle = platform::GlobalAlloc(platform::GMEM_MOVEABLE, bmpBytes);
        if (!block.handle) return false;
        auto* bmp = static_cast<std::uint8_t*>(platform::GlobalLock(block.handle));
        if (!bmp) return false;
        const std::span<std::uint8_t> bytes(bmp, bmpBytes);
        const bool scaled = ScaleFrameToThumbnail(frame, layout, width, height,
                                                  bytes.subspan(kThumbnailPixelOffset));
        if (scaled) WriteThumbnailBmpHeaders(frameFormat, width, height, bytes);
        platform::GlobalUnlock(block.handle);
        if (!scaled) return false;

        com::ComPtr<IStream> bmpStream;
        if (platform::CreateStreamOnHGlobal(block.handle, kDeleteOnRelease, bmpStream.put()) !=
            S_OK)
            return false;
        block.handle = 0;  // the stream frees it
        *picture = nullptr;
        platform::OleLoadPicture(bmpStream.get(), LONG(bmpBytes), kRunMode, IID_IPicture,
                                 picture->put_void());
        return true;
    } catch (...) {
        return false;
    }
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
    // Without a main window no title can be drawn: no picture, which the caller reports.
    const platform::HWND mainWindow = platform::GetMainWindow();
    if (!mainWindow) return S_OK;
    RETURN_IF_NONZERO(title->SetOwner(LONG(mainWindow)));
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
