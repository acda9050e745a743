// IMediaReaderFrames: the media reader's second interface, for a caller that shows frames at
// given times and a given size (the render source). Instead of handing out every decoded
// frame at the stream's own size, the reader picks the frame shown at a time itself and
// writes only that one, once, at the caller's size; frames that are not shown are never
// converted, and where the codec allows it they are not even decoded.
//
// The frame shown at a time t is the last one in display order that starts at or before t,
// where a t up to 1/16 of a frame's length (at most 2 ms) before a frame's start counts as on
// it: the times a host adds up span by span round on the way. Frames are read forward, one
// ahead of the frame shown. Before the first frame, the stream starts with it; from the end
// of the last frame on, nothing is shown.
//
// The pixels written are exactly those the image atom's nearest-pixel stretch makes from the
// frame that ReadSample delivers at the stream's size (blue, green, red bytes, bottom row
// first, rows width × 3 bytes, not padded), except where the reader decodes at a reduced
// resolution (for an output at most half the stream's size in both directions, with a codec
// that offers it): those pixels differ from the full decode's by the rounding of the smaller
// picture only.
//
// The interface is private to the modules of this library: it is not in a type library and
// not dispatched. Another reader need not offer it; callers fall back to IMediaReader.
#pragma once

#include "runtime/Com.h"

// {4C10E741-2A3D-4864-A37D-C124FC0CC984}
inline constexpr IID IID_IMediaReaderFrames = {
    0x4C10E741, 0x2A3D, 0x4864, {0xA3, 0x7D, 0xC1, 0x24, 0xFC, 0x0C, 0xC9, 0x84}};

struct IMediaReaderFrames : IUnknown {
    // Writes the frame shown at `time` (seconds, as ReadSample's times) to bits, which holds
    // `bytes` bytes, at least width × height × 3, and gives the frame's start and end.
    // `until` tells that the next call will ask for `until` or later (the end of the span a
    // host renders): frames shown only before it need not be decoded. A next call that asks
    // for a time between the two after all is still answered exactly, the reader going back
    // for it; a call that cannot tell passes `time`.
    //   S_OK: the frame was written.
    //   S_FALSE: the frame shown is the one the previous call wrote at this size: bits were
    //            not touched, and keep what that call wrote (or zeros, if it wrote nothing).
    //   READER_E_ENDOFSTREAM: no frame is shown at `time` (the stream has ended before it, or
    //            has no frame at all); bits were not touched.
    // Like ReadSample it needs StartReading; SeekTo starts the frames again at its position.
    // ReadSample(video) after it goes on with the first frame this has not shown.
    virtual HRESULT ReadFrameAt(double time, double until, int width, int height, void* bits,
                                LONG bytes, double* start, double* end) noexcept = 0;
};

namespace com {
COM_DECLARE_IID(IMediaReaderFrames, nullptr)
}  // namespace com
