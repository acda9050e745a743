// The stand-alone drag object.
#include "core/ZorvanDragObject.h"

namespace zm {

// Answers each query with S_OK alone, so callers must initialise their out-variables and cannot
// take success as proof of a value.
HRESULT CZorvanDragObject::GetDragIcon(IUnknown**) noexcept { return S_OK; }
HRESULT CZorvanDragObject::GetDragObjectType(GUID*) noexcept { return S_OK; }
HRESULT CZorvanDragObject::GetPlacementPermission(LONG*) noexcept { return S_OK; }
HRESULT CZorvanDragObject::GetObjectCaps(LONG*) noexcept { return S_OK; }

}  // namespace zm
