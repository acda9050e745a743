// The kind media items report while dragged or edited.
#include "core/MediaContracts.h"

namespace zm {

HRESULT WriteMediaObjectKind(GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = IID_IMediaObject;
    return S_OK;
}

}  // namespace zm
