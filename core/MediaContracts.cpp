// The kinds media items report: their own, and the one they report while dragged or edited.
#include "core/MediaContracts.h"

#include "core/MediaObjectMethods.h"

namespace zm {

HRESULT WriteMediaType(REFIID kind, GUID* type) noexcept {
    if (!type) return E_POINTER;
    *type = kind;
    return S_OK;
}

HRESULT WriteMediaObjectKind(GUID* type) noexcept { return WriteMediaType(IID_IMediaObject, type); }

}  // namespace zm
