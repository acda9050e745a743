// Decompression of one AVI sample to a 24-bit bottom-up bitmap: uncompressed frames are
// converted here, compressed ones are decoded by libavcodec and converted by libswscale.
#include "platform/video/VideoDecompressor.h"

#include "platform/io/ByteOrder.h"
#include "platform/video/FFmpeg.h"
#include "platform/video/FrameColour.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

constexpr int kMaxDimension = 16384;
constexpr std::int64_t kMaxPixels = 64ll * 1024 * 1024;
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

// Decoders say nothing about damaged samples unless ZORVAN_FFMPEG_LOG is set (for a developer
// tracing a file): the library writes no log.
void QuietDecoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!std::getenv("ZORVAN_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
    });
}

// One colour channel of a bit-field pixel: where it sits and how wide it is.
struct Field {
    unsigned shift = 0;
    unsigned bits = 0;
    static Field Of(std::uint32_t mask) {
        Field f;
        if (!mask) return f;
        while (!(mask & 1)) mask >>= 1, ++f.shift;
        while (mask & 1) mask >>= 1, ++f.bits;
        return f;
    }
    // The channel as 8 bits: a narrower field is shifted up (low bits zero), a wider one down.
    std::uint8_t Take(std::uint32_t pixel) const {
        if (!bits) return 0;
        const std::uint32_t v = (pixel >> shift) & ((bits >= 32 ? 0 : (1u << bits)) - 1u);
        return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    }
};

// The colour table of a format of 1 to 8 bits per pixel, from the bytes after its header, as
// palette side data: the table's entries are the last ones of those bytes (codec data, if
// any, comes first), blue, green, red, unused; entries the table lacks stay black.
std::vector<std::uint8_t> PacketPalette(std::span<const std::uint8_t> after, int bits,
                                        DWORD coloursUsed) {
    const std::size_t most = std::size_t(1) << bits;
    const std::size_t declared = coloursUsed && coloursUsed < most ? coloursUsed : most;
    const std::size_t count = std::min(declared, after.size() / 4);
    const std::uint8_t* table = after.data() + after.size() - count * 4;
    std::vector<std::uint8_t> palette(AVPALETTE_SIZE, 0);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t argb = 0xFF000000u | (i < count ? Le32(table + 4 * i) & 0xFFFFFFu : 0);
        std::memcpy(&palette[4 * i], &argb, 4);
    }
    return palette;
}

}  // namespace

struct VideoDecompressor::Impl {
    BITMAPINFOHEADER in{};
    std::vector<std::uint8_t> extra;  // the format's bytes after its header
    int width = 0;
    int height = 0;  // rows, always positive
    bool topDown = false;

    // Uncompressed input.
    bool raw = false;
    Field red, green, blue;
    std::array<std::uint8_t, 256 * 4> palette{};
    unsigned paletteCount = 0;

    // Compressed input.
    const AVCodec* decoder = nullptr;
    DWORD tag = 0;
    // The stream's colour table for a decoder of 8 or fewer bits per pixel, as libavcodec
    // wants it beside each packet (0xAARRGGBB, opaque); empty when the format has none.
    std::vector<std::uint8_t> streamPalette;
    CodecPtr codec;
    FramePtr frame;
    PacketPtr packet;
    ScalerPtr scaler;
    // Rows the scaler writes into before they are copied out (see ConvertFrame).
    std::vector<std::uint8_t> scaled;
    bool begun = false;

    ~Impl() { Close(); }
    void Close() {
        codec.reset();
        frame.reset();
        packet.reset();
        scaler.reset();
        begun = false;
    }

    std::int64_t OutRowBytes() const { return DibRowBytes(width, 24); }
    std::int64_t OutImageBytes() const { return OutRowBytes() * height; }

    ICRESULT OpenCodec();
    ICRESULT ConvertRaw(std::span<const std::uint8_t> input, std::uint8_t* out) const;
    ICRESULT DecodeCompressed(DWORD flags, std::span<const std::uint8_t> input, std::uint8_t* out);
    ICRESULT ConvertFrame(std::uint8_t* out);
};

ICRESULT VideoDecompressor::Impl::OpenCodec() {
    Close();
    codec.reset(avcodec_alloc_context3(decoder));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!codec || !frame || !packet) return ICERR_MEMORY;
    codec->width = width;
    codec->height = height;
    codec->codec_tag = tag;
    codec->bits_per_coded_sample = in.biBitCount;
    codec->thread_count = 1;  // one sample at a time: no frame-thread delay
    codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!extra.empty()) {
        codec->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec->extradata) return ICERR_MEMORY;
        std::memcpy(codec->extradata, extra.data(), extra.size());
        codec->extradata_size = static_cast<int>(extra.size());
    }
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return ICERR_BADFORMAT;
    begun = true;
    return ICERR_OK;
}

ICRESULT VideoDecompressor::Impl::ConvertRaw(std::span<const std::uint8_t> input,
                                             std::uint8_t* out) const {
    const int bits = in.biBitCount;
    const std::int64_t inRow = DibRowBytes(width, bits);
    if (inRow <= 0 || static_cast<std::uint64_t>(inRow) * height > input.size())
        return ICERR_BADSIZE;
    const std::int64_t outRow = OutRowBytes();
    for (int y = 0; y < height; ++y) {
        // Output rows are bottom-up; a top-down input is turned over.
        const int srcY = topDown ? height - 1 - y : y;
        const std::uint8_t* s = input.data() + srcY * inRow;
        std::uint8_t* d = out + y * outRow;
        for (int x = 0; x < width; ++x, d += 3) {
            switch (bits) {
                case 8: {
                    const unsigned i = s[x];
                    if (i < paletteCount) {
                        std::memcpy(d, &palette[i * 4], 3);
                    } else {
                        d[0] = d[1] = d[2] = 0;
                    }
                    break;
                }
                case 16: {
                    const std::uint32_t p = Le16(s + 2 * x);
                    d[0] = blue.Take(p), d[1] = green.Take(p), d[2] = red.Take(p);
                    break;
                }
                case 24: std::memcpy(d, s + 3 * x, 3); break;
                case 32: {
                    const std::uint32_t p = Le32(s + 4 * x);
                    d[0] = blue.Take(p), d[1] = green.Take(p), d[2] = red.Take(p);
                    break;
                }
                default: return ICERR_BADFORMAT;
            }
        }
        std::memset(d, 0, static_cast<std::size_t>(outRow - width * 3));  // row padding
    }
    return ICERR_OK;
}

ICRESULT VideoDecompressor::Impl::ConvertFrame(std::uint8_t* out) {
    if (frame->width <= 0 || frame->height <= 0) return ICERR_ERROR;
    const FrameColour colour = FrameColourOf(frame.get());
    // A frame of another size than the format says is scaled to the format's size.
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, colour.format,
                                      width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr));
    if (!scaler) return ICERR_ERROR;
    TellScalerColour(scaler.get(), colour);
    // The scaler's vector code stores whole groups of pixels and writes past the end of a row
    // whose width is not a multiple of them: it fills rows with room to spare, which are then
    // copied into the bitmap bottom-up.
    const std::size_t tight = static_cast<std::size_t>(width) * 3;
    const std::size_t pitch = (tight + 63) & ~std::size_t(63);
    try {
        scaled.resize(pitch * static_cast<std::size_t>(height) + 64);
    } catch (...) {
        return ICERR_MEMORY;
    }
    std::uint8_t* planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
        height)
        return ICERR_ERROR;
    const std::int64_t row = OutRowBytes();
    std::memset(out, 0, static_cast<std::size_t>(OutImageBytes()));
    for (int y = 0; y < height; ++y)
        std::memcpy(out + (height - 1 - y) * row, scaled.data() + std::size_t(y) * pitch, tight);
    return ICERR_OK;
}

ICRESULT VideoDecompressor::Impl::DecodeCompressed(DWORD flags, std::span<const std::uint8_t> input,
                                                   std::uint8_t* out) {
    if (!begun) {
        const ICRESULT r = OpenCodec();
        if (r != ICERR_OK) return r;
    }
    if (input.empty() || input.size() > 0x7FFFFFFF - AV_INPUT_BUFFER_PADDING_SIZE)
        return ICERR_BADSIZE;
    // The decoder reads a little past the data: it gets a padded copy.
    if (av_new_packet(packet.get(), static_cast<int>(input.size())) < 0) return ICERR_MEMORY;
    std::memcpy(packet->data, input.data(), input.size());
    if (!streamPalette.empty()) {
        std::uint8_t* side =
            av_packet_new_side_data(packet.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (!side) {
            av_packet_unref(packet.get());
            return ICERR_MEMORY;
        }
        std::memcpy(side, streamPalette.data(), AVPALETTE_SIZE);
    }
    if (!(flags & ICDECOMPRESS_NOTKEYFRAME)) packet->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) return ICERR_ERROR;
    int got = avcodec_receive_frame(codec.get(), frame.get());
    if (got == AVERROR(EAGAIN)) {
        // A decoder that holds frames back gives this one out when told the input has ended;
        // it then starts afresh for the next sample.
        avcodec_send_packet(codec.get(), nullptr);
        got = avcodec_receive_frame(codec.get(), frame.get());
        avcodec_flush_buffers(codec.get());
    }
    if (got < 0) return ICERR_ERROR;
    // One sample is decoded on its own: a picture the decoder predicted from frames it never
    // saw, or patched over damage, is not the frame the file holds. (Decoders that do not
    // tell key frames from others leave the picture type unset.)
    const int type = FrameFieldValue(frame->pict_type);
    const bool predicted =
        !frame->key_frame && (type == AV_PICTURE_TYPE_P || type == AV_PICTURE_TYPE_B ||
                              type == AV_PICTURE_TYPE_S || type == AV_PICTURE_TYPE_SP);
    if (predicted || (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
        av_frame_unref(frame.get());
        return ICERR_ERROR;
    }
    const ICRESULT r = ConvertFrame(out);
    av_frame_unref(frame.get());
    return r;
}

VideoDecompressor::VideoDecompressor(std::unique_ptr<Impl> impl) noexcept
    : impl_(std::move(impl)) {}
VideoDecompressor::~VideoDecompressor() = default;

ICRESULT VideoDecompressor::GetFormat(BITMAPINFOHEADER* output) const noexcept {
    if (!output) return ICERR_BADFORMAT;
    BITMAPINFOHEADER o{};
    o.biSize = kHeaderBytes;
    o.biWidth = impl_->width;
    o.biHeight = impl_->height;
    o.biPlanes = 1;
    o.biBitCount = 24;
    o.biCompression = BI_RGB;
    o.biSizeImage = static_cast<DWORD>(impl_->OutImageBytes());
    o.biXPelsPerMeter = impl_->in.biXPelsPerMeter;
    o.biYPelsPerMeter = impl_->in.biYPelsPerMeter;
    *output = o;
    return ICERR_OK;
}

ICRESULT VideoDecompressor::Query(const BITMAPINFOHEADER& output) const noexcept {
    if (output.biBitCount != 24 || output.biCompression != BI_RGB ||
        output.biWidth != impl_->width || output.biHeight != impl_->height)
        return ICERR_BADFORMAT;
    return ICERR_OK;
}

ICRESULT VideoDecompressor::Begin(const BITMAPINFOHEADER& output) noexcept {
    const ICRESULT q = Query(output);
    if (q != ICERR_OK) return q;
    if (impl_->raw) return ICERR_OK;
    return impl_->OpenCodec();
}

ICRESULT VideoDecompressor::Decompress(DWORD flags, std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output) noexcept {
    if (static_cast<std::uint64_t>(impl_->OutImageBytes()) > output.size()) return ICERR_BADSIZE;
    if (impl_->raw) return impl_->ConvertRaw(input, output.data());
    return impl_->DecodeCompressed(flags, input, output.data());
}

ICRESULT VideoDecompressor::End() noexcept {
    if (!impl_->raw) impl_->Close();
    return ICERR_OK;
}

std::unique_ptr<VideoDecompressor> ICLocate(DWORD type, DWORD handler,
                                            std::span<const std::uint8_t> input,
                                            const BITMAPINFOHEADER* output, WORD mode) noexcept {
    QuietDecoders();
    if (type != ICTYPE_VIDEO || mode != ICMODE_DECOMPRESS || input.size() < kHeaderBytes)
        return nullptr;
    std::unique_ptr<VideoDecompressor::Impl> impl(new (std::nothrow) VideoDecompressor::Impl);
    if (!impl) return nullptr;
    VideoDecompressor::Impl& d = *impl;
    std::memcpy(&d.in, input.data(), kHeaderBytes);
    const std::int64_t w = d.in.biWidth;
    const std::int64_t h =
        d.in.biHeight < 0 ? -static_cast<std::int64_t>(d.in.biHeight) : d.in.biHeight;
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || w * h > kMaxPixels)
        return nullptr;
    d.width = static_cast<int>(w);
    d.height = static_cast<int>(h);
    d.topDown = d.in.biHeight < 0;
    // An uncompressed frame's colour table follows a header of biSize bytes; a codec's own
    // data is everything after the first 40 bytes, since writers count it into biSize.
    const std::size_t headerSize =
        d.in.biSize >= kHeaderBytes && d.in.biSize <= input.size() ? d.in.biSize : kHeaderBytes;
    const std::span<const std::uint8_t> colourTable = input.subspan(headerSize);
    const std::span<const std::uint8_t> after = input.subspan(kHeaderBytes);

    const DWORD compression = d.in.biCompression;
    if (compression == BI_RGB || compression == BI_BITFIELDS) {
        d.raw = true;
        switch (d.in.biBitCount) {
            case 8: {
                if (compression != BI_RGB) return nullptr;
                const unsigned declared = d.in.biClrUsed ? d.in.biClrUsed : 256;
                d.paletteCount = std::min<unsigned>(
                    {declared, 256u,
                     static_cast<unsigned>(std::min<std::size_t>(colourTable.size() / 4, 256))});
                std::memcpy(d.palette.data(), colourTable.data(), d.paletteCount * 4);
                break;
            }
            case 16:
            case 32: {
                std::uint32_t r = d.in.biBitCount == 16 ? 0x7C00 : 0xFF0000;
                std::uint32_t g = d.in.biBitCount == 16 ? 0x03E0 : 0x00FF00;
                std::uint32_t b = d.in.biBitCount == 16 ? 0x001F : 0x0000FF;
                if (compression == BI_BITFIELDS) {
                    // The three masks follow the 40-byte header.
                    const auto masks = input.subspan(kHeaderBytes);
                    if (masks.size() < 12) return nullptr;
                    r = Le32(masks.data()), g = Le32(masks.data() + 4), b = Le32(masks.data() + 8);
                    if (!r || !g || !b) return nullptr;
                }
                d.red = Field::Of(r), d.green = Field::Of(g), d.blue = Field::Of(b);
                break;
            }
            case 24:
                if (compression != BI_RGB) return nullptr;
                break;
            default: return nullptr;
        }
    } else {
        // The format's compression names the codec, the handler code is the second guess;
        // each is looked up among the AVI codes, then among the QuickTime codes that AVI
        // files also carry.
        const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
        const AVCodecTag* const quickTime[] = {avformat_get_mov_video_tags(), nullptr};
        AVCodecID id = AV_CODEC_ID_NONE;
        for (const DWORD code : {compression, handler}) {
            if (!code) continue;
            for (const AVCodecTag* const* tags : {riff, quickTime}) {
                id = av_codec_get_id(tags, code);
                if (id != AV_CODEC_ID_NONE) break;
            }
            d.tag = code;
            if (id != AV_CODEC_ID_NONE) break;
        }
        if (id == AV_CODEC_ID_NONE) return nullptr;
        d.decoder = avcodec_find_decoder(id);
        if (!d.decoder) return nullptr;
        try {
            d.extra.assign(after.begin(), after.end());
            if (d.in.biBitCount >= 1 && d.in.biBitCount <= 8 && after.size() >= 4)
                d.streamPalette = PacketPalette(after, d.in.biBitCount, d.in.biClrUsed);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    std::unique_ptr<VideoDecompressor> dec(new (std::nothrow) VideoDecompressor(std::move(impl)));
    if (!dec) return nullptr;
    if (output && dec->Query(*output) != ICERR_OK) return nullptr;
    return dec;
}

}  // namespace platform
