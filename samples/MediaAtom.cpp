// The plain media atom.
#include "samples/MediaAtom.h"

namespace zm {

// Does nothing in response to a call: the parameters are neither read nor written, so even null
// pointers give S_OK.
HRESULT CMediaAtom::GetMediaAtomType(GUID*) noexcept { return S_OK; }
HRESULT CMediaAtom::CopySample(IUnknown*) noexcept { return S_OK; }
HRESULT CMediaAtom::GetSampleSize(LONG*) noexcept { return S_OK; }
HRESULT CMediaAtom::GetBits(void**, LONG*, double*) noexcept { return S_OK; }
HRESULT CMediaAtom::Clear() noexcept { return S_OK; }

}  // namespace zm
