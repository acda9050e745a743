// Still pictures: a 24-megapixel JPEG to its first 320 x 240 frame (read into global memory,
// OleLoadPicture, fitted and drawn with IPicture::Render into a 24-bit DIB section, as a
// still image renders), against djpeg decoding the same file at full size; and the memory the
// picture keeps afterwards.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTable.h"
#include "platform/draw/Gdi.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace {

// Measures how long a large JPEG takes to become a small drawn frame, and what the loaded picture
// still holds afterwards. MakeInput builds the photo through a temporary PPM, FirstFrame loads,
// fits and draws it, and Ours wraps that as the timed run and prints the memory figure once. The
// row at the end registers them beside the outside decoder.
constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kFrameWidth = 320, kFrameHeight = 240;

std::string JpegPath() { return bench::WorkDir() + "/photo24mp.jpg"; }

// A photo-like picture: smooth light and colour with fine grain, written as PPM and
// compressed by cjpeg.
bool MakeInput() {
    const std::string ppm = bench::WorkDir() + "/photo24mp.ppm";
    {
        // The inner block ends the stream's life, so the file is flushed and closed before cjpeg
        // reads it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::vector<unsigned char> row(std::size_t(kWidth) * 3);
        std::uint32_t noise = 7;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // The top four bits give 0..15, so the grain runs from -8 to 7.
                const int grain = int(noise >> 28) - 8;
                const double u = double(x) / kWidth, v = double(y) / kHeight;
                const double light = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v);
                // Light and grain can pass either end of the byte range, and converting such a
                // value directly would not saturate.
                auto clamp = [](double c) {
                    return (unsigned char)(c < 0 ? 0 : c > 255 ? 255 : c);
                };
                row[std::size_t(x) * 3] = clamp(255 * light * (0.6 + 0.4 * u) + grain);
                row[std::size_t(x) * 3 + 1] = clamp(255 * light * (0.5 + 0.5 * v) + grain);
                // Blue falls as light rises, so the channels differ and the picture has real
                // colour to compress.
                row[std::size_t(x) * 3 + 2] = clamp(200 * (1 - light) + 40 * u + grain);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        if (!out) return false;
    }
    const std::string cmd = "cjpeg -quality 90 -outfile " + JpegPath() + " " + ppm;
    const bool made = std::system(cmd.c_str()) == 0;
    // The PPM is about 72 MB and is removed whether or not cjpeg succeeded.
    std::remove(ppm.c_str());
    return made;
}

// The still's path from a file name to its first frame; reports the picture's kept memory.
bool FirstFrame(std::size_t* kept) {
    using namespace platform;
    std::FILE* f = std::fopen(JpegPath().c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // A stream over global memory needs a movable block, which must be locked to get a pointer for
    // the read.
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::uint64_t(size));
    void* p = block ? GlobalLock(block) : nullptr;
    const bool read = p && std::fread(p, 1, std::size_t(size), f) == std::size_t(size);
    std::fclose(f);
    if (block) GlobalUnlock(block);
    com::ComPtr<IStream> stream;
    // The 1 hands the block to the stream, which frees it on its last release, so there is no
    // GlobalFree for it here.
    if (!read || CreateStreamOnHGlobal(block, 1, stream.put()) != S_OK) return false;
    com::ComPtr<IPicture> picture;
    if (OleLoadPicture(stream.get(), LONG(size), 0, IID_IPicture, picture.put_void()) != S_OK)
        return false;
    // Our reference goes before the memory is measured, so the stream lives on only if the picture
    // holds it.
    stream.reset();

    const HDC dc = CreateCompatibleDC(HDC());
    BITMAPINFO info{};
    // 40 is the size of the header itself, and the positive height makes the rows run bottom-up. A
    // row of 320 pixels is 960 bytes, already a multiple of four.
    info.bmiHeader = {40, kFrameWidth, kFrameHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The old bitmap is kept to be put back, since a bitmap must not be deleted while selected
    // into a context.
    const HGDIOBJ old = SelectObject(dc, section);
    OLE_XSIZE_HIMETRIC hmW = 0;
    OLE_YSIZE_HIMETRIC hmH = 0;
    picture->get_Width(&hmW);
    picture->get_Height(&hmH);
    // Picture sizes are in hundredths of a millimetre, 2540 to the inch. At 96 dpi a width of
    // 158750 gives 6000 pixels.
    const int pxW = MulDiv(hmW, GetDeviceCaps(dc, LOGPIXELSX), 2540);
    const int pxH = MulDiv(hmH, GetDeviceCaps(dc, LOGPIXELSY), 2540);
    const RECT frame{0, 0, kFrameWidth, kFrameHeight};
    FillRect(dc, &frame, HBRUSH(GetStockObject(BLACK_BRUSH)));
    int fitW = 320, fitH = 240;
    // The longer side fills the frame and the other keeps the proportion. For 6000 x 4000 the
    // height is 213, drawn from row 120 - 106 = 14, with black bands above and below.
    if (pxW > pxH)
        fitH = int(pxH * 320.0 / pxW);
    else
        fitW = int(pxW * 240.0 / pxH);
    // The source starts at hmH with a negative height because picture coordinates run upwards;
    // without that the image would be drawn upside down.
    const HRESULT hr =
        picture->Render(dc, (kFrameWidth >> 1) - (fitW >> 1), (kFrameHeight >> 1) - (fitH >> 1),
                        fitW, fitH, 0, hmH, hmW, -hmH, &frame);
    // The middle pixel is lit: the frame was really drawn.
    const bool drawn =
        hr == S_OK && GetPixel(dc, kFrameWidth / 2, kFrameHeight / 2) != RGB(0, 0, 0);
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    *kept = PictureKeptBytes(picture.get());
    return drawn;
}

bool Ours() {
    // The figure is printed by the first successful run only, so later runs are timed without this
    // file access and output.
    static bool reported = false;
    std::size_t kept = 0;
    const bool ok = FirstFrame(&kept);
    if (ok && !reported) {
        reported = true;
        std::FILE* f = std::fopen(JpegPath().c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        // Four bytes per pixel make a full decode 96,000,000 bytes, shown as 91.6 MB.
        std::printf(
            "  picture keeps %.2f MB after its first frame (file %.2f MB; a full decode is %.1f "
            "MB)\n",
            kept / 1048576.0, size / 1048576.0, kWidth * double(kHeight) * 4 / 1048576.0);
    }
    return ok;
}

// A still has no duration, so one second is given and the real-time multiple reads as frames per
// second.
const bench::Register kRow({
    .name = "JPEG 6000x4000 -> first 320x240 still frame",
    .mediaSeconds = 1.0,
    .prepare = MakeInput,
    .ours = Ours,
    .theirs = "djpeg -outfile /dev/null " + JpegPath(),
});

}  // namespace
