// The frame a still or a title delivers: drawn once into a 24-bit bottom-up DIB section of the
// output size, handed to the image atom without row padding, together with a zero-filled audio
// block of the span's length; later requests hand out the same two atoms.
#pragma once

#include "ZorvanMedia.h"
#include "platform/draw/Gdi.h"
#include "runtime/ComPtr.h"
#include "samples/SampleSource.h"

namespace zm {

// What a class draws into its frame.
class FramePainter {
public:
    // Runs once the atoms exist and before any drawing surface is made; a non-zero result
    // ends the render with that code.
    virtual HRESULT PrepareFrame() noexcept = 0;
    // Draws into the context's selected DIB section (zero-filled, frame x frame pixels).
    virtual HRESULT PaintFrame(platform::HDC dc, const platform::RECT& frame) noexcept = 0;

protected:
    ~FramePainter() = default;
};

class ImageFrameSource {
public:
    // The frame is drawn (again) on the next GetSamples only while this is false.
    bool Rendered() const noexcept { return rendered_; }
    void ClearRendered() noexcept { rendered_ = false; }

    HRESULT SetImageFormat(int width, int height) noexcept;
    HRESULT SetAudioFormat(int numChannels, int sampleRate, int numSampleBits) noexcept;
    const SampleImageFormat& ImageFormat() const noexcept { return image_; }

    // Renders with painter unless the frame is already drawn, then hands out both atoms as new
    // references. Both out-pointers are required. A failed render hands out nothing and leaves
    // the frame to be drawn again by the next call.
    HRESULT GetSamples(IUnknown** image, IUnknown** audio, double timeStart, double timeEnd,
                       FramePainter& painter) noexcept;

private:
    HRESULT Render(double timeStart, double timeEnd, FramePainter& painter) noexcept;
    HRESULT FillImageAtom(const void* bits) noexcept;
    HRESULT MakeSilent() noexcept;

    SampleImageFormat image_;
    PcmFormat audio_;
    com::ComPtr<IMediaAtomAudio> audioAtom_;
    com::ComPtr<IMediaAtomImage> imageAtom_;
    bool rendered_ = false;
};

}  // namespace zm
