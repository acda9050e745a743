// GIF files: the first frame on the logical screen, interlaced or not; transparent pixels and
// the screen outside the frame are black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"

namespace platform::pictures {
namespace {

// Turns a GIF held in memory into a bitmap the size of its logical screen, leaving parsing and
// decompression to giflib, which pulls its input through ReadBytes. DecodeGif walks the records up
// to the first image descriptor, noting the transparent index from graphics control extensions on
// the way. It then decodes that frame line by line, mapping each index through a colour table and
// clipping to the screen. Records after the first frame are not read.
constexpr int kGraphicsControlLabel = 0xF9;
constexpr int kTransparentFlag = 0x01;

struct Reader {
    Bytes data;
    std::size_t pos = 0;
};

// Returns fewer bytes than asked for when the data runs out: with 3 left and 10 requested it
// copies 3. giflib takes a short count as a read error.
int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t left = r->data.size() - r->pos;
    const std::size_t take = std::min<std::size_t>(left, n < 0 ? 0 : std::size_t(n));
    std::memcpy(out, r->data.data() + r->pos, take);
    r->pos += take;
    return int(take);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

}  // namespace

HRESULT DecodeGif(Bytes file, BitmapPtr* out) noexcept {
    try {
        // Declared before gif, which keeps a pointer to it, so it outlives the decoder.
        Reader reader{file, 0};
        int error = 0;
        std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadBytes, &error));
        if (!gif) return CTL_E_INVALIDPICTURE;
        HRESULT hr = CheckPictureSize(gif->SWidth, gif->SHeight);
        if (hr != S_OK) return hr;

        // Pixel indices run from 0 to 255, so -1 matches none of them.
        int transparent = -1;
        while (true) {
            GifRecordType type;
            if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return CTL_E_INVALIDPICTURE;
            if (type == TERMINATE_RECORD_TYPE) return CTL_E_INVALIDPICTURE;  // no frame at all
            if (type == EXTENSION_RECORD_TYPE) {
                int label = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &label, &block) == GIF_ERROR)
                    return CTL_E_INVALIDPICTURE;
                // block[0] is the length of the data after it. The flags are in block[1] and the
                // transparent index in block[4], hence at least 4 bytes. A later extension
                // replaces the earlier setting.
                if (label == kGraphicsControlLabel && block && block[0] >= 4)
                    transparent = (block[1] & kTransparentFlag) ? int(block[4]) : -1;
                // The remaining sub-blocks must be consumed before the next record can be read.
                while (block) {
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                        return CTL_E_INVALIDPICTURE;
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return CTL_E_INVALIDPICTURE;
            break;
        }

        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!map || frame.Width <= 0 || frame.Height <= 0) return CTL_E_INVALIDPICTURE;
        // The result is kept in bmp until every line has decoded, so a failure leaves the caller's
        // pointer untouched.
        auto bmp = gdi::MakeScreenBitmap(gif->SWidth, gif->SHeight);
        if (!bmp) return E_OUTOFMEMORY;
        const gdi::Surface& s = bmp->surface;

        // Rows in the order they are stored: four passes for an interlaced frame.
        std::vector<int> order;
        order.reserve(std::size_t(frame.Height));
        if (frame.Interlace) {
            // For a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int r = start[pass]; r < frame.Height; r += step[pass]) order.push_back(r);
        } else {
            for (int r = 0; r < frame.Height; ++r) order.push_back(r);
        }
        std::vector<GifPixelType> line(std::size_t(frame.Width));
        for (int r : order) {
            // Lines come from one sequential compressed stream, so a row that falls outside the
            // screen still has to be decoded before it is skipped.
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
                return CTL_E_INVALIDPICTURE;
            const int y = frame.Top + r;
            if (y < 0 || y >= s.height) continue;
            std::byte* row = s.Row(y);
            for (int c = 0; c < frame.Width; ++c) {
                const int x = frame.Left + c;
                if (x < 0 || x >= s.width) continue;
                const int index = line[std::size_t(c)];
                // A colour table may hold fewer than 256 entries, so the index is checked before
                // Colors is read.
                if (index == transparent || index >= map->ColorCount) continue;  // stays black
                const GifColorType& colour = map->Colors[index];
                StorePixel(row + std::int64_t(x) * 4, colour.Red, colour.Green, colour.Blue);
            }
        }
        *out = std::move(bmp);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
