// The colour description of a decoded frame as the scaler wants it, shared by the files that
// wrap FFmpeg's decoders (the AVI decompressor and the media reader). Only those files include
// this header: it brings FFmpeg's own headers with it.
#pragma once

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform {

// An enumeration field of a frame as the number it holds: decoders copy these from the
// bitstream, and a value the enumeration does not name must not be loaded as one.
template <class E>
int FrameFieldValue(const E& field) {
    static_assert(sizeof(E) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

struct FrameColour {
    AVPixelFormat format;
    bool fullRange;
    int colorspace;
};

// The full-range ("J") YUV formats are the plain ones with the range flagged, as the scaler
// wants them.
inline FrameColour FrameColourOf(const AVFrame* frame) {
    FrameColour c{static_cast<AVPixelFormat>(frame->format),
                  FrameFieldValue(frame->color_range) == AVCOL_RANGE_JPEG,
                  FrameFieldValue(frame->colorspace)};
    switch (c.format) {
        case AV_PIX_FMT_YUVJ420P: c.format = AV_PIX_FMT_YUV420P, c.fullRange = true; break;
        case AV_PIX_FMT_YUVJ422P: c.format = AV_PIX_FMT_YUV422P, c.fullRange = true; break;
        case AV_PIX_FMT_YUVJ444P: c.format = AV_PIX_FMT_YUV444P, c.fullRange = true; break;
        case AV_PIX_FMT_YUVJ440P: c.format = AV_PIX_FMT_YUV440P, c.fullRange = true; break;
        case AV_PIX_FMT_YUVJ411P: c.format = AV_PIX_FMT_YUV411P, c.fullRange = true; break;
        default: break;
    }
    return c;
}

// Gives the scaler the frame's input range and, when the frame names one, its colorspace.
inline void TellScalerColour(SwsContext* scaler, const FrameColour& c) {
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0)
        return;
    const bool known = c.colorspace != AVCOL_SPC_UNSPECIFIED && c.colorspace != AVCOL_SPC_RGB;
    sws_setColorspaceDetails(scaler, known ? sws_getCoefficients(c.colorspace) : inv,
                             c.fullRange ? 1 : 0, table, dstRange, brightness, contrast,
                             saturation);
}

}  // namespace platform
