// JPEG files (baseline, progressive, grey, CMYK and YCCK, in any chroma sampling the format
// allows, 4:1:0 among them) decoded by libjpeg when drawn, at the smallest DCT scale (1/8,
// 1/4, 1/2 or full) that still covers the drawing, so a large photo drawn small never costs a
// full-size decode. Loading decodes at 1/8 once, which checks the whole stream. A picture read
// from a file keeps the file's identity and a checksum instead of its compressed bytes, and
// reads the file again for a decode at another scale.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/io/ByteOrder.h"
#include "platform/io/File.h"
#include "platform/io/GlobalMemory.h"
#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>
// The message codes, to tell a stream too large to decode within the bound from a damaged one.
#include <jerror.h>

namespace platform::pictures {
namespace {

constexpr int kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerApp14 = 0xEE;
constexpr int kMarkerRst0 = 0xD0, kMarkerRst7 = 0xD7, kMarkerTem = 0x01;
constexpr int kLargestDenominator = 8;

struct Markers {
    bool complete = false;  // the data reaches its end-of-image marker
    bool adobe = false;     // an Adobe segment: CMYK samples are stored inverted
};

// Walks the segments and the entropy-coded data between them. Inside entropy-coded data a
// 0xFF byte is followed by 0 (a stuffed byte) or a restart marker; anything else is a marker.
Markers ScanMarkers(Bytes b) {
    Markers m;
    const std::size_t n = b.size();
    auto at = [&](std::size_t i) { return unsigned(b[i]); };
    if (n < 4 || at(0) != 0xFF || at(1) != kMarkerSoi) return m;
    std::size_t i = 2;
    bool entropy = false;
    while (i + 1 < n) {
        if (entropy) {
            const void* ff = std::memchr(b.data() + i, 0xFF, n - i);
            if (!ff) return m;
            i = std::size_t(static_cast<const std::byte*>(ff) - b.data());
            if (i + 1 >= n) return m;
            const unsigned next = at(i + 1);
            if (next == 0 || next == 0xFF || (next >= kMarkerRst0 && next <= kMarkerRst7)) {
                i += next == 0xFF ? 1 : 2;
                continue;
            }
            entropy = false;
        }
        if (at(i) != 0xFF) return m;
        const unsigned marker = at(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == kMarkerEoi) {
            m.complete = true;
            return m;
        }
        if (marker == kMarkerTem || (marker >= kMarkerRst0 && marker <= kMarkerRst7)) {
            i += 2;
            continue;
        }
        if (i + 4 > n) return m;
        const std::size_t length = Be16(b.data() + i + 2);
        if (length < 2 || i + 2 + length > n) return m;
        if (marker == kMarkerApp14 && length >= 7 && std::memcmp(b.data() + i + 4, "Adobe", 5) == 0)
            m.adobe = true;
        i += 2 + length;
        if (marker == kMarkerSos) entropy = true;
    }
    return m;
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the call that began the work. Only the decoder's own C structures live between the two,
// so the jump leaves nothing undestroyed. Warnings and messages are counted, never printed.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void OutputMessage(j_common_ptr) {}

// A progressive stream may hold any number of scans, each a pass over the whole picture:
// more than this many is refused, so a small file cannot cost minutes of decoding.
constexpr int kMaxProgressiveScans = 500;
constexpr long kLargestWorkingMemory = 320L << 20;
void LimitScans(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode && d->input_scan_number > kMaxProgressiveScans) ErrorExit(info);
}

struct Header {
    int width = 0, height = 0;
    J_COLOR_SPACE colourspace = JCS_UNKNOWN;
};

// Reads the frame header. False for a stream libjpeg cannot read.
bool ReadHeader(const unsigned char* data, std::size_t size, Header* header) noexcept {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = OutputMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        header->width = int(info.image_width);
        header->height = int(info.image_height);
        header->colourspace = info.jpeg_color_space;
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

// Decodes the stream at 1/denominator of its size into the surface (whose size is that
// scaled size), four bytes a pixel: blue, green, red, unused, or the CMYK samples as stored.
// Any chroma sampling the format allows is decoded. False on a fatal error; a damaged but
// readable stream (a warning) still gives its pixels.
bool DecodeScaled(const unsigned char* data, std::size_t size, int denominator, bool cmyk,
                  const gdi::Surface& surface, bool* tooLarge) noexcept {
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = LimitScans;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = OutputMessage;
    if (setjmp(errors.jump)) {
        *tooLarge = errors.base.msg_code == JERR_OUT_OF_MEMORY ||
                    errors.base.msg_code == JERR_NO_BACKING_STORE;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // A progressive or multi-scan stream keeps every coefficient of the picture while it is
    // decoded, whatever the output scale: up to 12 bytes a pixel for four full-resolution
    // components. Past this bound the stream is refused rather than decoded.
    info.mem->max_memory_to_use = kLargestWorkingMemory;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        ErrorExit(reinterpret_cast<j_common_ptr>(&info));
    info.scale_num = 1;
    info.scale_denom = unsigned(denominator);
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != surface.width || int(info.output_height) != surface.height ||
        info.output_components != 4)
        ErrorExit(reinterpret_cast<j_common_ptr>(&info));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(surface.Row(int(info.output_scanline)));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            ErrorExit(reinterpret_cast<j_common_ptr>(&info));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

int Scaled(int dimension, int denominator) { return (dimension + denominator - 1) / denominator; }

// A checksum of a file's bytes, eight at a time: tells a file read again from one that kept
// its identity but not its content.
std::uint64_t Checksum(Bytes bytes) noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < bytes.size(); ++i) h = (h ^ std::uint64_t(bytes[i])) * 0xC4CEB9FE1A85EC53ull;
    return h;
}

class JpegSource final : public PictureSource {
public:
    JpegSource(int width, int height, J_COLOR_SPACE colourspace, bool adobe)
        : width_(width), height_(height), colourspace_(colourspace), adobe_(adobe) {}

    // Keeps a copy of the file's bytes to decode from.
    void KeepBytes(Bytes file) { data_.assign(file.begin(), file.end()); }
    // Keeps instead where the bytes can be read again, and their checksum.
    void KeepOrigin(Bytes file, const PictureFileOrigin& origin) {
        origin_ = origin;
        checksum_ = Checksum(file);
    }

    // The smallest decode, from the bytes loaded, which reads all the coded data: a damaged
    // stream is refused when loading rather than when first drawn.
    HRESULT DecodeSmallest(Bytes file) noexcept {
        BitmapPtr bitmap;
        const HRESULT hr = Decode(file, kLargestDenominator, &bitmap);
        if (hr != S_OK) return hr;
        cached_ = std::move(bitmap);
        cachedDenominator_ = kLargestDenominator;
        return S_OK;
    }

    int Width() const noexcept override { return width_; }
    int Height() const noexcept override { return height_; }

    BitmapPtr Pixels(int minWidth, int minHeight, HRESULT* hr) noexcept override {
        int denominator = kLargestDenominator;
        while (denominator > 1 &&
               (Scaled(width_, denominator) < minWidth || Scaled(height_, denominator) < minHeight))
            denominator /= 2;
        if (cached_ && cachedDenominator_ <= denominator) {
            if (hr) *hr = S_OK;
            return cached_;
        }
        BitmapPtr bitmap;
        HRESULT result = S_OK;
        if (!data_.empty() || !origin_) {
            result = Decode(Bytes(data_.data(), data_.size()), denominator, &bitmap);
        } else {
            // The file is read again, if it is still the one loaded; once it has changed or
            // gone it is not read again, and the decode at hand is drawn, scaled.
            std::vector<std::byte> again;
            if (!originLost_ && !ReadAgain(&again)) originLost_ = true;
            if (originLost_) {
                if (hr) *hr = cached_ ? S_OK : CTL_E_INVALIDPICTURE;
                return cached_;
            }
            result = Decode(Bytes(again.data(), again.size()), denominator, &bitmap);
        }
        if (hr) *hr = result;
        if (result != S_OK) return nullptr;
        // Keep only the latest decode: a larger one replaces a smaller one.
        cached_ = bitmap;
        cachedDenominator_ = denominator;
        return bitmap;
    }

    std::size_t KeptBytes() const noexcept override {
        std::size_t bytes = data_.capacity();
        if (cached_)
            bytes += std::size_t(cached_->surface.stride) * std::size_t(cached_->surface.height);
        return bytes;
    }

private:
    bool ReadAgain(std::vector<std::byte>* bytes) noexcept {
        try {
            ReadOnlyFile file;
            FileIdentity now;
            if (!file.Open(origin_->path.c_str()) || !file.Identity(&now) ||
                !(now == origin_->identity) || now.size > GlobalMemoryLimit())
                return false;
            bytes->resize(std::size_t(now.size));
            if (!file.Read(bytes->data(), bytes->size())) return false;
            return file.Identity(&now) && now == origin_->identity &&
                   Checksum(Bytes(bytes->data(), bytes->size())) == checksum_;
        } catch (...) {
            return false;
        }
    }

    HRESULT Decode(Bytes data, int denominator, BitmapPtr* out) noexcept {
        const int w = Scaled(width_, denominator), h = Scaled(height_, denominator);
        HRESULT hr = CheckPictureSize(w, h);
        if (hr != S_OK) return hr;
        auto bitmap = gdi::MakeScreenBitmap(w, h);
        if (!bitmap) return E_OUTOFMEMORY;
        const bool cmyk = colourspace_ == JCS_CMYK || colourspace_ == JCS_YCCK;
        bool tooLarge = false;
        if (!DecodeScaled(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          denominator, cmyk, bitmap->surface, &tooLarge))
            return tooLarge ? E_OUTOFMEMORY : CTL_E_INVALIDPICTURE;
        const gdi::Surface& s = bitmap->surface;
        for (int y = 0; y < s.height; ++y) {
            std::byte* p = s.Row(y);
            for (int x = 0; x < s.width; ++x, p += 4) {
                if (cmyk) {
                    unsigned c = unsigned(p[0]), m = unsigned(p[1]), yl = unsigned(p[2]),
                             k = unsigned(p[3]);
                    if (!adobe_) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
                    // Stored as "ink absent" values: 255 is no ink.
                    StorePixel(p, (c * k + 127) / 255, (m * k + 127) / 255, (yl * k + 127) / 255);
                } else {
                    p[3] = std::byte(0);
                }
            }
        }
        *out = std::move(bitmap);
        return S_OK;
    }

    std::vector<std::byte> data_;
    int width_, height_;
    J_COLOR_SPACE colourspace_;
    bool adobe_;
    BitmapPtr cached_;
    int cachedDenominator_ = 0;
    std::optional<PictureFileOrigin> origin_;  // where the bytes are read again from
    std::uint64_t checksum_ = 0;
    bool originLost_ = false;  // the file changed or went: it is not read again
};

}  // namespace

HRESULT MakeJpegSource(Bytes file, const PictureFileOrigin* origin,
                       std::unique_ptr<PictureSource>* out) noexcept {
    try {
        const Markers markers = ScanMarkers(file);
        if (!markers.complete) return CTL_E_INVALIDPICTURE;  // truncated or not a JPEG stream
        Header header;
        if (!ReadHeader(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &header))
            return CTL_E_INVALIDPICTURE;
        const int width = header.width, height = header.height;
        HRESULT hr = CheckPictureSize(width, height);
        if (hr != S_OK) return hr;
        auto source =
            std::make_unique<JpegSource>(width, height, header.colourspace, markers.adobe);
        if (origin)
            source->KeepOrigin(file, *origin);
        else
            source->KeepBytes(file);
        if ((hr = source->DecodeSmallest(file)) != S_OK) return hr;
        *out = std::move(source);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::pictures
