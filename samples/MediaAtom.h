// The plain media atom: answers IMediaAtom and holds nothing.
#pragma once

#include "ZorvanMedia.h"
#include "runtime/Object.h"

namespace zm {

class CMediaAtom final : public com::Object<CMediaAtom, IMediaAtom, com::DispatchVia<IMediaAtom>> {
public:
    // Every method succeeds and leaves its out-parameters as the caller passed them.
    HRESULT GetMediaAtomType(GUID* type) noexcept override;
    HRESULT CopySample(IUnknown* src) noexcept override;
    HRESULT GetSampleSize(LONG* size) noexcept override;
    HRESULT GetBits(void** ptr, LONG* sampleSize, double* sampleTimeLen) noexcept override;
    HRESULT Clear() noexcept override;
};

}  // namespace zm
