// Placeholder until type libraries load: dispatch reports the library as not registered.
#include "runtime/Dispatch.h"

namespace com {

HRESULT DispatchGetTypeInfo(const GUID&, REFIID, ITypeInfo** info) noexcept {
    if (info) *info = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT DispatchGetIDsOfNames(const GUID&, REFIID, LPOLESTR*, unsigned int, DISPID*) noexcept {
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT DispatchInvoke(const GUID&, REFIID, void*, DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                       unsigned int*) noexcept {
    return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace com
