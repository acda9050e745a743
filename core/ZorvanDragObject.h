// The stand-alone drag object: carries no state, and every method succeeds without writing.
#pragma once

#include "ZorvanMedia.h"
#include "runtime/Object.h"

namespace zm {

class CZorvanDragObject final
    : public com::Object<CZorvanDragObject, IZorvanDragObject, com::DispatchVia<IZorvanDragObject>,
                         IConnectionPointContainer> {
public:
    HRESULT GetDragIcon(IUnknown** icon) noexcept override;
    HRESULT GetDragObjectType(GUID* type) noexcept override;
    HRESULT GetPlacementPermission(LONG* placement) noexcept override;
    HRESULT GetObjectCaps(LONG* caps) noexcept override;
};

}  // namespace zm
