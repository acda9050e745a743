// Video decompression of AVI samples to 24-bit device-independent bitmaps: a decompressor is
// found for a stream's handler code and format (ICLocate), negotiates its output (get-format,
// query), and decodes one sample at a time between Begin and End. The output is always 24
// bits per pixel, blue, green, red, bottom row first, rows padded to a multiple of 4 bytes.
#pragma once

#include <memory>
#include <span>

#include "platform/draw/Gdi.h"
#include "platform/video/AviFile.h"

namespace platform {

inline constexpr DWORD ICTYPE_VIDEO = MakeFourCC('v', 'i', 'd', 'c');
inline constexpr WORD ICMODE_DECOMPRESS = 2;
inline constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000;

// Message numbers of the decompression protocol, for callers that keep them in tables.
inline constexpr unsigned ICM_DECOMPRESS_GET_FORMAT = 0x400A;
inline constexpr unsigned ICM_DECOMPRESS_QUERY = 0x400B;
inline constexpr unsigned ICM_DECOMPRESS_BEGIN = 0x400C;
inline constexpr unsigned ICM_DECOMPRESS_END = 0x400E;

using ICRESULT = long;
inline constexpr ICRESULT ICERR_OK = 0;
inline constexpr ICRESULT ICERR_UNSUPPORTED = -1;
inline constexpr ICRESULT ICERR_BADFORMAT = -2;
inline constexpr ICRESULT ICERR_MEMORY = -3;
inline constexpr ICRESULT ICERR_INTERNAL = -4;
inline constexpr ICRESULT ICERR_BADSIZE = -7;
inline constexpr ICRESULT ICERR_ERROR = -100;

class VideoDecompressor {
public:
    ~VideoDecompressor();
    VideoDecompressor(const VideoDecompressor&) = delete;
    VideoDecompressor& operator=(const VideoDecompressor&) = delete;

    // ICM_DECOMPRESS_GET_FORMAT: the output format for the input (24-bit, the input's size).
    ICRESULT GetFormat(BITMAPINFOHEADER* output) const noexcept;
    // ICM_DECOMPRESS_QUERY: ICERR_OK when the decompressor can produce this output.
    ICRESULT Query(const BITMAPINFOHEADER& output) const noexcept;
    // ICM_DECOMPRESS_BEGIN: prepares decoding into this output.
    ICRESULT Begin(const BITMAPINFOHEADER& output) noexcept;
    // ICDecompress: decodes one sample into output (at least the output format's image size).
    // flags may carry ICDECOMPRESS_NOTKEYFRAME.
    ICRESULT Decompress(DWORD flags, std::span<const std::uint8_t> input,
                        std::span<std::uint8_t> output) noexcept;
    // ICM_DECOMPRESS_END.
    ICRESULT End() noexcept;

    struct Impl;

private:
    explicit VideoDecompressor(std::unique_ptr<Impl> impl) noexcept;
    friend std::unique_ptr<VideoDecompressor> ICLocate(DWORD, DWORD, std::span<const std::uint8_t>,
                                                       const BITMAPINFOHEADER*, WORD) noexcept;
    std::unique_ptr<Impl> impl_;
};

// ICLocate(type, handler, input format, output format or null, mode): a decompressor for a
// stream whose format (a bitmap information header and the bytes after it, as the strf chunk
// holds them) it can decode: uncompressed 8 (palette), 16 (5-5-5 or bit fields), 24 and 32
// bits, or any codec libavcodec knows by the format's compression code or else the handler
// code, as an AVI code or a QuickTime one (MJPG, XVID/DIVX/FMP4, H264, HFYU, FFV1, cvid,
// MSVC, ...). The codec gets every byte after the 40-byte header as its own data (whatever
// biSize says) and, at 8 bits or fewer, the colour table at their end beside each sample.
// A sample that decodes only with frames before it (a predicted picture), or that the decoder
// reports damaged, fails to decompress rather than give a picture the file does not hold.
// Null when none handles it.
std::unique_ptr<VideoDecompressor> ICLocate(DWORD type, DWORD handler,
                                            std::span<const std::uint8_t> input,
                                            const BITMAPINFOHEADER* output, WORD mode) noexcept;

}  // namespace platform
