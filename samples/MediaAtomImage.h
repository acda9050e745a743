// The image atom: one frame of rows of pixels, back to back with no row padding, in whatever
// byte and row order its producer used.
#pragma once

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/TaskBlock.h"
#include "runtime/Object.h"

namespace zm {

// Every frame an image atom reports lasts this long.
inline constexpr double kImageSampleTimeLength = 0.1;

class CMediaAtomImage final : public com::Object<CMediaAtomImage, IMediaAtom, IMediaAtomImage,
                                                 com::DispatchVia<IMediaAtomImage>> {
public:
    // IMediaAtom
    HRESULT GetMediaAtomType(GUID* type) noexcept override;
    HRESULT CopySample(IUnknown* src) noexcept override;
    HRESULT GetSampleSize(LONG* size) noexcept override;
    HRESULT GetBits(void** ptr, LONG* sampleSize, double* sampleTimeLen) noexcept override;
    HRESULT Clear() noexcept override;

    // IMediaAtomImage
    HRESULT GetImageInfo(int* width, int* height, int* depth) noexcept override;
    HRESULT CreateNewImage(int width, int height, int depth, void* data) noexcept override;
    HRESULT StretchCopyImage(int srcWidth, int srcHeight, int srcDepth, void* ptr, int destWidth,
                             int destHeight, int destDepth) noexcept override;

private:
    // CreateNewImage, copying at most dataLimit bytes of data (the rest is zero).
    HRESULT Create(int width, int height, int depth, const void* data,
                   std::int64_t dataLimit) noexcept;
    // Sizes the buffer for an image without clearing it: for a caller that writes every byte.
    HRESULT Allocate(int width, int height, int depth, std::int64_t* size) noexcept;

    int width_ = -1;
    int height_ = -1;
    int depth_ = -1;
    TaskBlock ptr_;
    LONG sampleSize_ = 0;
    // The stretch's source byte offset of each destination column, for the sizes it was made.
    std::vector<std::int64_t> columns_;
    int columnsFrom_ = 0, columnsTo_ = 0, columnsDepth_ = 0;
};

}  // namespace zm
