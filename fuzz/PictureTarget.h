// The picture decoder on arbitrary bytes behind a format's signature: a stream over global
// memory, OleLoadPicture, then the picture's size, a drawing and a save.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/draw/Gdi.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace zmfuzz {

// Builds one in-memory file from the signature followed by the fuzz bytes, loads it through a
// stream and draws the result into a 40 by 30 bitmap. A refused picture just ends the run, so
// nothing here judges the decoder's answer. Each step owns something the next one uses: the block
// passes to the stream, the picture is read from the stream, and the device context must outlive
// the bitmap selected into it. The macro below defines the fuzzer entry point that feeds this
// function.
inline void DecodePicture(const std::uint8_t* magic, std::size_t magicSize,
                          const std::uint8_t* data, std::size_t size) {
    const std::size_t total = magicSize + size;
    const platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, total);
    if (!block) return;
    auto* bytes = static_cast<std::uint8_t*>(platform::GlobalLock(block));
    // The signature may be null with size 0, and memcpy must not get a null pointer even for zero
    // bytes.
    if (magicSize) std::memcpy(bytes, magic, magicSize);
    if (size) std::memcpy(bytes + magicSize, data, size);
    platform::GlobalUnlock(block);
    com::ComPtr<IStream> stream;
    // From here the stream owns the block and frees it on its last release; only a failed call
    // leaves it to be freed here.
    if (platform::CreateStreamOnHGlobal(block, /*deleteOnRelease=*/1, stream.put()) != S_OK) {
        platform::GlobalFree(block);
        return;
    }
    com::ComPtr<IPicture> picture;
    if (platform::OleLoadPicture(stream.get(), static_cast<LONG>(total), 0, IID_IPicture,
                                 picture.put_void()) != S_OK)
        return;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    // Draw it small, the way items draw their frames.
    platform::HDC dc = platform::CreateCompatibleDC(platform::HDC{});
    if (!dc) return;
    platform::HBITMAP bitmap = platform::CreateCompatibleBitmap(dc, 40, 30);
    if (bitmap) {
        const auto old = platform::SelectObject(dc, bitmap);
        const platform::RECT bounds{0, 0, 40, 30};
        // HIMETRIC heights run upwards, so the source starts at h and extends by -h to draw the
        // picture upright.
        picture->Render(dc, 0, 0, 40, 30, 0, h, w, -h, &bounds);
        // GDI does not delete a bitmap that is still selected, so the old one goes back first.
        platform::SelectObject(dc, old);
        platform::DeleteObject(bitmap);
    }
    platform::DeleteDC(dc);
}

}  // namespace zmfuzz

// Variadic because the signature's commas would split it into several arguments. With 'B', 'M'
// sizeof magic is 2, so 10 fuzz bytes give a 12-byte stream.
#define ZM_PICTURE_FUZZ_TARGET(...)                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        static const std::uint8_t magic[] = {__VA_ARGS__};                              \
        zmfuzz::DecodePicture(magic, sizeof magic, data, size);                         \
        return 0;                                                                       \
    }
