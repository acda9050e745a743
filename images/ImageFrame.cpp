// Drawing the frame of a still or a title and filling its atoms.
#include "images/ImageFrame.h"

#include <cstdint>
#include <cstring>

#include "core/ResultCodes.h"
#include "runtime/Result.h"

namespace zm {

namespace {

// Draws a still or title into a memory bitmap and copies the pixels to an image atom, with a
// silent audio block beside it. The image and audio formats must be stored before GetSamples,
// which calls Render only while rendered_ is false. Render lets the painter prepare, checks the
// size, has the painter draw on a FrameSurface and then fills both atoms. A non-zero code from any
// step leaves rendered_ false, so the next request starts over.
constexpr int kFrameBitsPerPixel = 24;
constexpr int kFramePixelBytes = 3;

// A memory context with a 24-bit DIB section selected into it, released on every path.
class FrameSurface {
public:
    FrameSurface() = default;
    FrameSurface(const FrameSurface&) = delete;
    FrameSurface& operator=(const FrameSurface&) = delete;
    ~FrameSurface() {
        // The old bitmap goes back first, because GDI does not delete a bitmap that is still
        // selected into a context.
        if (previous_) platform::SelectObject(dc_, previous_);
        if (dc_) platform::DeleteDC(dc_);
        if (bitmap_) platform::DeleteObject(bitmap_);
    }

    // Call it once per object: a second call would overwrite the handles the destructor has to
    // release. After a failure, the destructor releases whatever was made up to then.
    HRESULT Create(int width, int height) noexcept {
        dc_ = platform::CreateCompatibleDC(platform::HDC());
        if (!dc_) return E_OUTOFMEMORY;
        if (width <= 0 || height <= 0) return E_OUTOFMEMORY;
        platform::BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;  // positive: the bottom row comes first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = kFrameBitsPerPixel;
        info.bmiHeader.biCompression = platform::BI_RGB;
        bitmap_ =
            platform::CreateDIBSection(dc_, &info, platform::DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (!bitmap_ || !bits_) return E_OUTOFMEMORY;
        previous_ = platform::SelectObject(dc_, bitmap_);
        if (!previous_) return E_OUTOFMEMORY;
        return S_OK;
    }

    platform::HDC dc() const noexcept { return dc_; }
    // The pixels belong to the DIB section and are gone once the surface is destroyed.
    const void* bits() const noexcept { return bits_; }

private:
    platform::HDC dc_;
    platform::HBITMAP bitmap_;
    platform::HGDIOBJ previous_;
    void* bits_ = nullptr;
};

}  // namespace

// Only stores the size; Render checks it. A frame already drawn keeps its old size until
// ClearRendered is called.
HRESULT ImageFrameSource::SetImageFormat(int width, int height) noexcept {
    image_.width = width;
    image_.height = height;
    return S_OK;
}

HRESULT ImageFrameSource::SetAudioFormat(int numChannels, int sampleRate,
                                         int numSampleBits) noexcept {
    audio_ = {numChannels, sampleRate, numSampleBits};
    return S_OK;
}

HRESULT ImageFrameSource::GetSamples(IUnknown** image, IUnknown** audio, double timeStart,
                                     double timeEnd, FramePainter& painter) noexcept {
    if (!image || !audio) return E_POINTER;
    // The times matter only to the call that renders. Later calls get the same audio block,
    // whatever span they ask for.
    if (!rendered_) RETURN_IF_NONZERO(Render(timeStart, timeEnd, painter));
    HandOutAtom(imageAtom_, image);
    HandOutAtom(audioAtom_, audio);
    return S_OK;
}

HRESULT ImageFrameSource::Render(double timeStart, double timeEnd, FramePainter& painter) noexcept {
    // The atoms are created once and refilled by later renders, so a reference handed out earlier
    // leads to the same object.
    if (!audioAtom_) RETURN_IF_NONZERO(CreateAudioAtom(&audioAtom_));
    if (!imageAtom_) RETURN_IF_NONZERO(CreateImageAtom(&imageAtom_));
    RETURN_IF_NONZERO(painter.PrepareFrame());

    // The atom holds at most a 32-bit count of bytes; refuse before any pixels are allocated.
    const std::int64_t frameBytes = std::int64_t{image_.width} * image_.height * kFramePixelBytes;
    // The product is computed in 64 bits, so it cannot wrap first: 1920 x 1080 needs 6220800 bytes
    // and passes, while 30000 x 30000 needs 2700000000 and is refused.
    if (image_.width <= 0 || image_.height <= 0 || frameBytes > INT32_MAX) return E_OUTOFMEMORY;

    FrameSurface surface;
    RETURN_IF_NONZERO(surface.Create(image_.width, image_.height));
    const platform::RECT frame{0, 0, image_.width, image_.height};
    RETURN_IF_NONZERO(painter.PaintFrame(surface.dc(), frame));

    // The format is set first, because the next call passes only a length of time and no sample
    // layout.
    RETURN_IF_NONZERO(
        audioAtom_->SetFormat(audio_.channels, audio_.sampleRate, audio_.bitsPerSample));
    RETURN_IF_NONZERO(audioAtom_->CreateNewAudioSample(timeEnd - timeStart, nullptr));
    RETURN_IF_NONZERO(MakeSilent());
    // Must run while surface is still in scope, since the pixels are read straight from its DIB
    // section.
    RETURN_IF_NONZERO(FillImageAtom(surface.bits()));
    // Set last, so that it vouches for both atoms being filled.
    rendered_ = true;
    return S_OK;
}

// The atom's new block is zero bytes: silence for signed samples, but the lowest value of
// unsigned 8-bit PCM, whose silence is the mid value.
HRESULT ImageFrameSource::MakeSilent() noexcept {
    if (audio_.bitsPerSample != 8) return S_OK;
    com::ComPtr<IMediaAtom> atom;
    RETURN_IF_NONZERO(com::QueryTo(audioAtom_.get(), &atom));
    void* bits = nullptr;
    LONG size = 0;
    RETURN_IF_NONZERO(atom->GetBits(&bits, &size, nullptr));
    // 0x80 is 128, the middle of the unsigned range 0 to 255.
    if (bits && size > 0) std::memset(bits, 0x80, static_cast<std::size_t>(size));
    return S_OK;
}

// The DIB section pads each row to 4 bytes; the atom's rows are packed.
HRESULT ImageFrameSource::FillImageAtom(const void* bits) noexcept {
    const int width = image_.width, height = image_.height;
    const std::int64_t packedRow = std::int64_t{width} * kFramePixelBytes;
    const std::int64_t dibRow = platform::DibRowBytes(width, kFrameBitsPerPixel);
    // At width 100 both rows take 300 bytes, so the bitmap can be passed on in one piece. At width
    // 101 a packed row has 303 bytes and a DIB row 304, so the rows must be copied singly.
    if (packedRow == dibRow)
        return imageAtom_->CreateNewImage(width, height, kFrameBitsPerPixel,
                                          const_cast<void*>(bits));

    // Without source pixels the atom only makes its block, which is then filled through GetBits.
    RETURN_IF_NONZERO(imageAtom_->CreateNewImage(width, height, kFrameBitsPerPixel, nullptr));
    com::ComPtr<IMediaAtom> atom;
    RETURN_IF_NONZERO(imageAtom_.As(&atom));
    void* pixels = nullptr;
    LONG size = 0;
    RETURN_IF_NONZERO(atom->GetBits(&pixels, &size, nullptr));
    // The copy below writes packedRow x height bytes, so a smaller block is refused before
    // anything is written.
    if (!pixels || size < packedRow * height) return MEDIA_E_OUTOFMEMORY;
    const auto* from = static_cast<const std::uint8_t*>(bits);
    auto* to = static_cast<std::uint8_t*>(pixels);
    // The row order is unchanged, bottom row first; only the padding is dropped. At width 101, row
    // 2 is read from offset 608 and written to offset 606.
    for (int row = 0; row < height; ++row)
        std::memcpy(to + row * packedRow, from + row * dibRow, static_cast<std::size_t>(packedRow));
    return S_OK;
}

}  // namespace zm
