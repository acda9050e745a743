// The late-bound call: variants coerced to a method's declared parameters and its vtable slot
// called through libffi, as a compiled caller would call it.
#pragma once

#include "runtime/Com.h"
#include "runtime/TypeLibFormat.h"

namespace com::tlb {

// Calls method on instance (an interface pointer whose vtable the method's slot indexes).
// Arguments arrive in reverse order, as dispatch passes them; out-parameters come as VT_BYREF
// variants of the parameter's type (written by the method in place) or VT_BYREF|VT_VARIANT
// (the variant is replaced by the value after the call). Returns the method's own result, or
// DISP_E_BADPARAMCOUNT, DISP_E_NONAMEDARGS, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW with
// *argErr the index in rgvarg of the argument at fault.
HRESULT InvokeMethod(const Method& method, void* instance, DISPPARAMS* params,
                     unsigned int* argErr) noexcept;

}  // namespace com::tlb
