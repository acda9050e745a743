// BMP files and device-independent bitmaps: 1, 4 and 8 bits with a colour table, 16 and 32
// bits plain or with bit-field masks, 24 bits, RLE8 and RLE4, bottom-up and top-down rows; and
// the pixel limit.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/draw/Dib.h"
#include "platform/io/ByteOrder.h"

namespace platform {
namespace {

// Turns BMP files and in-memory bitmaps into screen bitmaps with four bytes a pixel. A decode runs
// in two steps: ReadFormat checks the header and fills a DibFormat, then DecodeWithFormat
// allocates the bitmap and hands the pixel bytes to the run-length or the plain decoder. The entry
// points differ in where the pixel bytes lie: apart from the header, straight after it, or at an
// offset a BMP file records. BmpBands keeps the DibFormat from Open, so that Band can say which
// bytes hold some rows and Decode can turn those bytes into pixels. The pixel limit is shared
// state, consulted through CheckPictureSize before a bitmap is allocated.
constexpr std::uint64_t kDefaultMaxPicturePixels = 100'000'000;

// Zero means no override is set, so storing 0 hands the choice back to the environment variable
// and the default.
std::atomic<std::uint64_t> g_maxPixelsOverride{0};

}  // namespace

// The first source that gives a nonzero number wins: the override, then the environment variable,
// then the default. The variable is read again on each call that finds no override.
std::uint64_t MaxPicturePixels() noexcept {
    if (std::uint64_t v = g_maxPixelsOverride.load()) return v;
    if (const char* text = std::getenv("ZORVAN_MAX_PICTURE_PIXELS")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text, &end, 10);
        // The whole text must be a number above zero: "50000000" is taken, while "50M", "0" and an
        // empty text fall through to the default.
        if (end != text && *end == '\0' && v > 0) return v;
    }
    return kDefaultMaxPicturePixels;
}

void SetMaxPicturePixels(std::uint64_t pixels) noexcept { g_maxPixelsOverride.store(pixels); }

}  // namespace platform

namespace platform::pictures {
namespace {

constexpr std::size_t kFileHeaderBytes = sizeof(BITMAPFILEHEADER);
constexpr DWORD kCoreHeaderBytes = 12;  // width, height as 16-bit values; 3-byte colours
constexpr DWORD kInfoHeaderBytes = 40;
constexpr DWORD kMaxHeaderBytes = 1 << 16;
// The escape is the first byte of a pair and the other three are values of the second, so 0 can
// stand for both the escape and the end of a line.
constexpr int kRleEscape = 0, kRleEndOfLine = 0, kRleEndOfBitmap = 1, kRleDelta = 2;

// One channel of a bit-field pixel: its mask's position and how to widen it to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    // Largest value the channel can hold once shifted down; 0 marks a channel without a mask,
    // which reads as 0. The mask 0x7C00 gives shift 10 and max 31.
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    unsigned Get(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        // Scales to 0..255 with rounding, so the channel's largest value becomes exactly 255. With
        // max 31, the value 16 gives (4080 + 15) / 31 = 132 and 31 gives (7905 + 15) / 31 = 255.
        // The 64-bit product leaves room for masks up to 32 bits wide.
        return unsigned((v * 255 + max / 2) / max);
    }
};

// What the decoders need to know of a bitmap, in one form for the old and the newer headers. The
// channels serve 16 and 32 bits, the palette 1, 4 and 8 bits.
struct DibFormat {
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    int bitCount = 0;
    DWORD compression = BI_RGB;
    Channel red, green, blue;
    RGBQUAD palette[256] = {};
    // Entries filled from the table, which may be fewer than the depth can index; StoreIndex draws
    // an index at or above it as black.
    int paletteSize = 0;
    bool keepAlpha = false;  // icon entries: a 32-bit pixel's fourth byte is its alpha
};

// Reads the information header and colour table or masks from info. iconEntry halves the
// height (an icon's bitmap counts its mask rows too).
HRESULT ReadFormat(Bytes info, bool iconEntry, DibFormat* f, std::size_t* headerEnd) {
    if (info.size() < 4) return CTL_E_INVALIDPICTURE;
    const std::byte* p = info.data();
    const DWORD headerSize = Le32(p);
    // Once this holds, the fixed header fields below can be read without further bounds checks,
    // and info.size() - pos cannot wrap.
    if (headerSize > info.size() || headerSize > kMaxHeaderBytes) return CTL_E_INVALIDPICTURE;
    bool core = false;
    if (headerSize == kCoreHeaderBytes) {
        core = true;
        f->width = Le16(p + 4);
        // The old header's width is read as unsigned but its height as signed, so a negative
        // height means top-down rows here too.
        f->height = std::int16_t(Le16(p + 6));
        f->bitCount = int(Le16(p + 10));
    } else if (headerSize >= kInfoHeaderBytes) {
        f->width = std::int32_t(Le32(p + 4));
        f->height = std::int32_t(Le32(p + 8));
        f->bitCount = int(Le16(p + 14));
        f->compression = Le32(p + 16);
    } else {
        return CTL_E_INVALIDPICTURE;
    }
    if (f->height < 0) {
        f->topDown = true;
        // Height is held in 64 bits, so even the lowest 32-bit value can be negated; it becomes
        // 2147483648, which CheckPictureSize then refuses.
        f->height = -f->height;
    }
    // Halving comes before the size check, so a stored height of 1 becomes 0 and is refused.
    if (iconEntry) f->height /= 2;
    HRESULT hr = CheckPictureSize(f->width, f->height);
    if (hr != S_OK) return hr;

    std::size_t pos = headerSize;
    switch (f->compression) {
        case BI_RGB: break;
        case BI_RLE8:
            if (f->bitCount != 8 || f->topDown) return CTL_E_INVALIDPICTURE;
            break;
        case BI_RLE4:
            if (f->bitCount != 4 || f->topDown) return CTL_E_INVALIDPICTURE;
            break;
        case BI_BITFIELDS: {
            if (f->bitCount != 16 && f->bitCount != 32) return CTL_E_INVALIDPICTURE;
            // The masks start at byte 40 in either layout. After a 40-byte header they are 12
            // separate bytes, which pos must step over; a header of 52 bytes or more contains
            // them, so pos is already past them.
            std::size_t maskAt = kInfoHeaderBytes;
            if (headerSize == kInfoHeaderBytes) {
                if (info.size() < pos + 12) return CTL_E_INVALIDPICTURE;
                pos += 12;
            } else if (headerSize < kInfoHeaderBytes + 12) {
                return CTL_E_INVALIDPICTURE;  // a longer header that stops inside its masks
            }
            f->red = Channel(Le32(p + maskAt));
            f->green = Channel(Le32(p + maskAt + 4));
            f->blue = Channel(Le32(p + maskAt + 8));
            break;
        }
        default: return CTL_E_INVALIDPICTURE;  // JPEG/PNG inside a BMP and other codecs
    }
    // Without stored masks, 16-bit pixels hold five bits a channel with the top bit unused, and
    // 32-bit pixels hold blue in the lowest byte, then green, then red.
    if (f->compression == BI_RGB) {
        if (f->bitCount == 16) {
            f->red = Channel(0x7C00), f->green = Channel(0x03E0), f->blue = Channel(0x001F);
        } else if (f->bitCount == 32) {
            f->red = Channel(0xFF0000), f->green = Channel(0xFF00), f->blue = Channel(0xFF);
        }
    }
    switch (f->bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: return CTL_E_INVALIDPICTURE;
    }

    if (f->bitCount <= 8) {
        const DWORD used = core ? 0 : Le32(p + 32);
        const std::int64_t full = std::int64_t(1) << f->bitCount;
        // Two counts are kept: entries is what the palette takes, stored is what the file holds. A
        // 4-bit bitmap that names 20 colours loads 16 but moves pos by 20 * 4 = 80 bytes, so the
        // pixels are still found after the whole table.
        const std::int64_t entries = used == 0 ? full : std::min<std::int64_t>(used, full);
        const std::size_t entryBytes = core ? 3 : 4;
        // Writers often record more colours than the depth holds; the extra ones are skipped.
        const std::int64_t stored = used == 0 ? full : std::int64_t(used);
        // Dividing the bytes left, rather than multiplying the count, keeps a huge colour count
        // from overflowing the test.
        if (std::uint64_t(stored) > (info.size() - pos) / entryBytes) return CTL_E_INVALIDPICTURE;
        for (std::int64_t i = 0; i < entries; ++i) {
            const std::byte* e = p + pos + i * entryBytes;
            f->palette[i] = RGBQUAD{BYTE(e[0]), BYTE(e[1]), BYTE(e[2]), 0};
        }
        f->paletteSize = int(entries);
        pos += std::size_t(stored) * entryBytes;
    }
    *headerEnd = pos;
    return S_OK;
}

void StoreIndex(const DibFormat& f, std::byte* out, unsigned index) {
    // A short colour table is legal, so pixels may name a colour it lacks; they come out black
    // instead of reading an entry that was not loaded.
    if (int(index) >= f.paletteSize) {
        StorePixel(out, 0, 0, 0);
        return;
    }
    const RGBQUAD& c = f.palette[index];
    StorePixel(out, c.rgbRed, c.rgbGreen, c.rgbBlue);
}

HRESULT DecodeUncompressed(const DibFormat& f, Bytes pixels, gdi::BitmapObject& bmp) {
    // Stored rows are padded to a multiple of 4 bytes. A 24-bit row 5 pixels wide has 15 bytes and
    // a stride of 16, so three rows need at least 16 * 2 + 15 = 47 bytes.
    const std::int64_t stride = DibRowBytes(f.width, f.bitCount);
    const std::int64_t lastRow = (f.width * f.bitCount + 7) / 8;  // final padding may be missing
    if (std::uint64_t(stride) * std::uint64_t(f.height - 1) + std::uint64_t(lastRow) >
        pixels.size())
        return CTL_E_INVALIDPICTURE;
    const gdi::Surface& s = bmp.surface;
    for (std::int64_t r = 0; r < f.height; ++r) {
        const std::byte* in = pixels.data() + r * stride;
        // Surface row 0 is the top of the picture, so the first stored row of a bottom-up bitmap
        // goes to height - 1.
        const int y = int(f.topDown ? r : f.height - 1 - r);
        std::byte* out = s.Row(y);
        for (std::int64_t x = 0; x < f.width; ++x, out += 4) {
            switch (f.bitCount) {
                // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted
                // right by 5.
                case 1: StoreIndex(f, out, (unsigned(in[x >> 3]) >> (7 - (x & 7))) & 1); break;
                case 4:
                    // Even pixels are in the high half of the byte, odd ones in the low half.
                    StoreIndex(f, out, (unsigned(in[x >> 1]) >> ((x & 1) ? 0 : 4)) & 0xF);
                    break;
                case 8: StoreIndex(f, out, unsigned(in[x])); break;
                case 16: {
                    const std::uint32_t v = Le16(in + x * 2);
                    StorePixel(out, f.red.Get(v), f.green.Get(v), f.blue.Get(v));
                    break;
                }
                case 24:
                    // The file stores blue, green, red; StorePixel takes red first.
                    StorePixel(out, unsigned(in[x * 3 + 2]), unsigned(in[x * 3 + 1]),
                               unsigned(in[x * 3]));
                    break;
                case 32: {
                    const std::uint32_t v = Le32(in + x * 4);
                    StorePixel(out, f.red.Get(v), f.green.Get(v), f.blue.Get(v));
                    // StorePixel is given colours only, so the alpha is written after it. It is
                    // the pixel's top byte whatever the channel masks say.
                    if (f.keepAlpha) out[3] = std::byte(v >> 24);
                    break;
                }
            }
        }
    }
    return S_OK;
}

// Run-length data: pairs (count, index) or escapes (0 then 0 end of line, 1 end of bitmap,
// 2 dx dy move, n >= 3 absolute run of n indices padded to 16 bits). Rows go bottom-up;
// pixels the data skips stay black. Data that ends before the end-of-bitmap escape is corrupt.
HRESULT DecodeRle(const DibFormat& f, Bytes data, gdi::BitmapObject& bmp) {
    const bool four = f.compression == BI_RLE4;
    const gdi::Surface& s = bmp.surface;
    std::size_t i = 0;
    std::int64_t x = 0, row = 0;  // row 0 is the bottom row
    auto put = [&](unsigned index) {
        // Clips runs and moves that go past the right edge or the top row. x still advances, so
        // the rest of an over-long absolute run is dropped and does not wrap to the next row.
        if (x < f.width && row < f.height)
            StoreIndex(f, s.Row(int(f.height - 1 - row)) + x * 4, index);
        ++x;
    };
    while (true) {
        if (i + 2 > data.size()) return CTL_E_INVALIDPICTURE;
        const unsigned count = unsigned(data[i]), value = unsigned(data[i + 1]);
        i += 2;
        if (count != kRleEscape) {
            // In RLE4 the value byte holds two indices that take turns: count 5 with value 0x12
            // draws 1, 2, 1, 2, 1.
            for (unsigned k = 0; k < count && x < f.width; ++k)
                put(four ? ((k & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == kRleEndOfLine) {
            x = 0;
            ++row;
        } else if (value == kRleEndOfBitmap) {
            return S_OK;
        } else if (value == kRleDelta) {
            if (i + 2 > data.size()) return CTL_E_INVALIDPICTURE;
            // Both distances are unsigned, so a move goes only right and up; x may land beyond the
            // width, where put draws nothing until the line ends.
            x += unsigned(data[i]);
            row += unsigned(data[i + 1]);
            i += 2;
        } else {
            // An absolute run of 5 takes 3 bytes in RLE4, padded to 4, and 5 bytes in RLE8, padded
            // to 6. The padded length must be present in the data, even for the last run.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (i + padded > data.size()) return CTL_E_INVALIDPICTURE;
            for (unsigned k = 0; k < value; ++k) {
                const unsigned b = unsigned(data[i + (four ? k / 2 : k)]);
                put(four ? ((k & 1) ? b & 0xF : b >> 4) : b);
            }
            i += padded;
        }
        // Encoded runs skip this test by their continue, as only escapes change row. An end of
        // line after the top row therefore finishes the picture without an end-of-bitmap escape.
        if (row >= f.height) {
            // Past the top row: nothing more can be drawn; accept what follows unread.
            return S_OK;
        }
    }
}

// The bitmap is handed over only after a full decode; on failure *out keeps what it held.
HRESULT DecodeWithFormat(const DibFormat& f, Bytes pixels, BitmapPtr* out) {
    auto bmp = gdi::MakeScreenBitmap(int(f.width), int(f.height));
    if (!bmp) return E_OUTOFMEMORY;
    HRESULT hr = f.compression == BI_RLE8 || f.compression == BI_RLE4
                     ? DecodeRle(f, pixels, *bmp)
                     : DecodeUncompressed(f, pixels, *bmp);
    if (hr != S_OK) return hr;
    *out = std::move(bmp);
    return S_OK;
}

}  // namespace

// For a header with its table and pixels in separate memory. The function is noexcept, so an
// exception, such as a failed allocation, is turned into a result code here.
HRESULT DecodeDibParts(Bytes info, Bytes pixels, BitmapPtr* out) noexcept {
    try {
        DibFormat f;
        std::size_t end = 0;
        HRESULT hr = ReadFormat(info, false, &f, &end);
        if (hr != S_OK) return hr;
        return DecodeWithFormat(f, pixels, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DecodePackedDibBlock(Bytes dib, bool iconEntry, BitmapPtr* out,
                             std::size_t* pixelEnd) noexcept {
    try {
        DibFormat f;
        std::size_t end = 0;
        HRESULT hr = ReadFormat(dib, iconEntry, &f, &end);
        if (hr != S_OK) return hr;
        f.keepAlpha = iconEntry;
        if (pixelEnd) {
            // The end of run-length data is known only by decoding it, so a caller that asks for
            // pixelEnd gets an error for these forms. Otherwise pixelEnd is the offset in dib just
            // past the colour rows; with iconEntry these are the halved height.
            if (f.compression == BI_RLE8 || f.compression == BI_RLE4) return CTL_E_INVALIDPICTURE;
            *pixelEnd = end + std::size_t(DibRowBytes(f.width, f.bitCount) * f.height);
        }
        return DecodeWithFormat(f, dib.subspan(end), out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

BitmapPtr DecodePackedDib(Bytes dib) noexcept {
    BitmapPtr bmp;
    return DecodePackedDibBlock(dib, false, &bmp, nullptr) == S_OK ? bmp : nullptr;
}

BitmapPtr DecodeDib(const void* info, const void* bits) noexcept {
    // The caller vouches for the sizes; bound the views by what the header itself implies.
    const auto* p = static_cast<const std::byte*>(info);
    const DWORD headerSize = Le32(p);
    // The fields below are read at their places in the 40-byte header, so the 12-byte form is
    // refused here, though ReadFormat takes it.
    if (headerSize < kInfoHeaderBytes || headerSize > kMaxHeaderBytes) return nullptr;
    const std::int64_t width = std::int32_t(Le32(p + 4));
    std::int64_t height = std::int32_t(Le32(p + 8));
    if (height < 0) height = -height;
    const int bitCount = int(Le16(p + 14));
    const DWORD compression = Le32(p + 16);
    const DWORD sizeImage = Le32(p + 20);
    // Checked before the byte counts are formed, so that they are computed from positive, limited
    // dimensions.
    if (CheckPictureSize(width, height) != S_OK) return nullptr;
    std::size_t infoBytes =
        headerSize + (compression == BI_BITFIELDS && headerSize == kInfoHeaderBytes ? 12 : 0);
    if (bitCount > 0 && bitCount <= 8) {
        const DWORD used = Le32(p + 32);
        infoBytes +=
            std::size_t(used == 0 ? (1u << bitCount) : std::min<DWORD>(used, 1u << bitCount)) * 4;
    }
    // Run-length data has no length that follows from the dimensions, so the header's image size
    // has to supply it.
    const std::uint64_t pixelBytes = compression == BI_RLE8 || compression == BI_RLE4
                                         ? sizeImage
                                         : std::uint64_t(DibRowBytes(width, bitCount)) * height;
    BitmapPtr bmp;
    // Re-read the table with exactly the entries counted above.
    std::unique_ptr<std::byte[]> copy(new (std::nothrow) std::byte[infoBytes]);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), p, infoBytes);
    // ReadFormat asks for as many entries as the header names, but the copy holds no more than the
    // depth can use. An 8-bit header naming 300 colours is copied with 256 entries, and its count
    // is set to 256 to match.
    if (bitCount > 0 && bitCount <= 8 && Le32(p + 32) > (1u << bitCount)) {
        const DWORD clamped = 1u << bitCount;
        std::memcpy(copy.get() + 32, &clamped, 4);
    }
    if (DecodeDibParts(Bytes(copy.get(), infoBytes),
                       Bytes(static_cast<const std::byte*>(bits), std::size_t(pixelBytes)),
                       &bmp) != S_OK)
        return nullptr;
    return bmp;
}

HRESULT DecodeBmp(Bytes file, BitmapPtr* out) noexcept {
    if (file.size() < kFileHeaderBytes + 4) return CTL_E_INVALIDPICTURE;
    if (Le16(file.data()) != kBitmapFileType) return CTL_E_INVALIDPICTURE;
    try {
        const std::uint32_t pixelOffset = Le32(file.data() + 10);
        Bytes info = file.subspan(kFileHeaderBytes);
        DibFormat f;
        std::size_t end = 0;
        HRESULT hr = ReadFormat(info, false, &f, &end);
        if (hr != S_OK) return hr;
        // The recorded offset wins when it points past the headers and into the file; some
        // writers leave it 0.
        std::size_t start = kFileHeaderBytes + end;
        // The offset is compared with the end of the header alone, not of the colour table. For a
        // 40-byte header, 54 or more is accepted up to the file's size; a smaller value gives way
        // to the position ReadFormat reached.
        if (pixelOffset >= kFileHeaderBytes + Le32(info.data()) && pixelOffset <= file.size())
            start = pixelOffset;
        return DecodeWithFormat(f, file.subspan(start), out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Deriving from DibFormat lets the class hold one while the type itself stays private to this
// source file.
struct BmpBands::Format : DibFormat {};

BmpBands::BmpBands() noexcept = default;
// Defined here, where Format is complete, so that the held Format can be destroyed.
BmpBands::~BmpBands() = default;

// head needs to reach only through the colour table or masks; the pixel rows are checked against
// fileSize and need not be in memory. Run-length forms are refused, since the place of a row in
// them cannot be computed.
HRESULT BmpBands::Open(Bytes head, std::uint64_t fileSize) noexcept {
    if (head.size() < kFileHeaderBytes + 4 || Le16(head.data()) != kBitmapFileType)
        return CTL_E_INVALIDPICTURE;
    try {
        auto f = std::make_unique<Format>();
        const std::uint32_t pixelOffset = Le32(head.data() + 10);
        Bytes info = head.subspan(kFileHeaderBytes);
        std::size_t end = 0;
        HRESULT hr = ReadFormat(info, false, f.get(), &end);
        if (hr != S_OK) return hr;
        if (f->compression != BI_RGB && f->compression != BI_BITFIELDS) return CTL_E_INVALIDPICTURE;
        // As DecodeBmp places them.
        std::uint64_t start = kFileHeaderBytes + end;
        if (pixelOffset >= kFileHeaderBytes + Le32(info.data()) && pixelOffset <= fileSize)
            start = pixelOffset;
        const std::uint64_t stride = std::uint64_t(DibRowBytes(f->width, f->bitCount));
        const std::uint64_t lastRow = std::uint64_t((f->width * f->bitCount + 7) / 8);
        if (start > fileSize || stride * std::uint64_t(f->height - 1) + lastRow > fileSize - start)
            return CTL_E_INVALIDPICTURE;
        // Members change only after the checks have passed, so a failed Open leaves an earlier
        // successful one in force.
        f_ = std::move(f);
        pixelOffset_ = start;
        fileSize_ = fileSize;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

int BmpBands::Width() const noexcept { return f_ ? int(f_->width) : 0; }
int BmpBands::Height() const noexcept { return f_ ? int(f_->height) : 0; }
std::uint64_t BmpBands::PixelOffset() const noexcept { return pixelOffset_; }
std::uint64_t BmpBands::Stride() const noexcept {
    return f_ ? std::uint64_t(DibRowBytes(f_->width, f_->bitCount)) : 0;
}

// top and count are picture rows counted from the top, and must lie inside a picture that Open
// accepted, as f_ is used unchecked. Bottom-up files store them in reverse: with height 100, rows
// 0 to 15 start at stored row 100 - 0 - 16 = 84. The size is cut at the end of the file, where the
// last row's padding may be absent.
void BmpBands::Band(int top, int count, std::uint64_t* offset, std::size_t* size) const noexcept {
    const std::uint64_t stride = std::uint64_t(DibRowBytes(f_->width, f_->bitCount));
    const std::int64_t first = f_->topDown ? top : f_->height - top - count;
    *offset = pixelOffset_ + std::uint64_t(first) * stride;
    *size =
        std::size_t(std::min<std::uint64_t>(stride * std::uint64_t(count), fileSize_ - *offset));
}

HRESULT BmpBands::Decode(Bytes stored, int count, const gdi::Surface& into) const noexcept {
    // The width must match and pixels must be 4 bytes, as the decoder writes whole rows in that
    // form; a taller surface is accepted and only its first count rows are filled.
    if (!f_ || into.width != f_->width || into.height < count || into.bitsPerPixel != 32)
        return E_INVALIDARG;
    DibFormat band = *f_;
    // The band is decoded as a picture of its own, count rows high, so a bottom-up band is flipped
    // within itself and its top row lands in row 0 of the surface.
    band.height = count;
    gdi::BitmapObject target;
    target.surface = into;
    return DecodeUncompressed(band, stored, target);
}

HRESULT CheckPictureSize(std::int64_t width, std::int64_t height) noexcept {
    if (width <= 0 || height <= 0) return CTL_E_INVALIDPICTURE;
    // Sides are limited to what an int holds, because the decoders pass them on as int; this also
    // keeps the product below from overflowing 64 bits. A picture exactly at the limit passes:
    // 10000 by 10000 fits the default.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (std::uint64_t(width) * std::uint64_t(height) > MaxPicturePixels()) return E_OUTOFMEMORY;
    return S_OK;
}

}  // namespace platform::pictures
