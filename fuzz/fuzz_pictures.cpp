// The picture decoders on arbitrary bytes: whatever OleLoadPicture accepts must also draw
// (reduced, 1:1 and enlarged), give its handle and save as a BMP that loads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/draw/Gdi.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

using namespace platform;

namespace {

// Decodes the input, draws it three ways into a small bitmap, then saves it and loads the saved
// copy. A refusal at the first load ends the run normally, but once a picture is accepted, a bad
// size, a missing handle, or a failed save or reload aborts. StreamOver makes both the input
// stream and the empty one the save writes into; the stream it returns owns its memory block, and
// a null stream means that nothing is left to free.
com::ComPtr<IStream> StreamOver(const void* data, std::size_t size) {
    com::ComPtr<IStream> stream;
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return stream;
    if (size) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    if (CreateStreamOnHGlobal(block, 1, stream.put()) != S_OK) GlobalFree(block);
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small pictures only, so a run stays within its memory budget.
    SetMaxPicturePixels(1 << 22);
    com::ComPtr<IStream> stream = StreamOver(data, size);
    if (!stream) return 0;
    com::ComPtr<IPicture> picture;
    if (OleLoadPicture(stream.get(), LONG(size), 0, IID_IPicture, picture.put_void()) != S_OK) {
        if (picture) std::abort();  // a failure hands out nothing
        return 0;
    }
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    if (picture->get_Width(&w) != S_OK || picture->get_Height(&h) != S_OK || w <= 0 || h <= 0)
        std::abort();

    const HDC dc = CreateCompatibleDC(HDC());
    BITMAPINFO info{};
    // A positive height makes the bitmap bottom-up. Rows take 64 * 3 = 192 bytes, already a
    // multiple of 4, so they need no padding.
    info.bmiHeader = {40, 64, 48, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(dc, section);
    const int pw = HimetricToPixels(w), ph = HimetricToPixels(h);
    picture->Render(dc, 0, 0, 16, 12, 0, h, w, -h, nullptr);
    // The negative origin puts the picture's left and top edges outside the bitmap, so drawing
    // must clip there.
    picture->Render(dc, -3, -5, pw, ph, 0, h, w, -h, nullptr);
    // Enlarges with a negative destination height and a negative source width, covering reversed
    // axes. A picture 40 pixels wide spans 120 here, well past the bitmap's 64.
    picture->Render(dc, 2, 2, pw * 3, -ph * 2, w, 0, -w, h, nullptr);
    SelectObject(dc, old);
    // The bitmap has to be deselected before it can be deleted.
    DeleteObject(section);
    DeleteDC(dc);

    OLE_HANDLE handle = 0;
    if (picture->get_Handle(&handle) != S_OK || !handle) std::abort();
    com::ComPtr<IStream> saved = StreamOver(nullptr, 0);
    LONG savedSize = 0;
    if (!saved || picture->SaveAsFile(saved.get(), 1, &savedSize) != S_OK) std::abort();
    // Saving leaves the position after the written bytes, and loading reads from the current
    // position, so without the rewind it would find no picture.
    saved->Seek(0, STREAM_SEEK_SET, nullptr);
    com::ComPtr<IPicture> again;
    if (OleLoadPicture(saved.get(), savedSize, 0, IID_IPicture, again.put_void()) != S_OK)
        std::abort();
    return 0;
}
