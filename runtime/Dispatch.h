// Late-bound dispatch served from type information: what the dual-interface template calls.
// The type library is found by LIBID through the registry and loaded on first use.
#pragma once

#include "runtime/Com.h"

namespace com {

HRESULT DispatchGetTypeInfo(const GUID& libid, REFIID iid, ITypeInfo** info) noexcept;
HRESULT DispatchGetIDsOfNames(const GUID& libid, REFIID iid, LPOLESTR* names, unsigned int count,
                              DISPID* ids) noexcept;
HRESULT DispatchInvoke(const GUID& libid, REFIID iid, void* instance, DISPID member, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       unsigned int* argErr) noexcept;

// Drops the libraries loaded so far, so the next dispatch looks each up in the registry again
// (after a library was unregistered or registered elsewhere).
void DispatchForgetLibraries() noexcept;

}  // namespace com
