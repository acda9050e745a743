// Coerces dispatch arguments to a method's parameter types and calls its vtable slot through
// libffi (x86_64 System V: `this` first, a GUID by value as a 16-byte struct).
#include "runtime/TypeInvoke.h"

#include <ffi.h>

#include <cstring>
#include <new>
#include <vector>

#include "runtime/Result.h"

namespace com::tlb {

namespace {

// The libffi description of GUID: { uint32, uint16, uint16, uint8[8] }, laid out once.
ffi_type* GuidFfiType() {
    // Static because the type keeps a pointer to this array. libffi finds the end of the field
    // list by the closing null.
    static ffi_type* elements[] = {&ffi_type_uint32, &ffi_type_uint16, &ffi_type_uint16,
                                   &ffi_type_uint8,  &ffi_type_uint8,  &ffi_type_uint8,
                                   &ffi_type_uint8,  &ffi_type_uint8,  &ffi_type_uint8,
                                   &ffi_type_uint8,  &ffi_type_uint8,  nullptr};
    // The call is made for its side effect of filling in the size and alignment of t; the eleven
    // offsets, one per field, are discarded.
    static ffi_type type = [] {
        ffi_type t{};
        t.type = FFI_TYPE_STRUCT;
        t.elements = elements;
        size_t offsets[11];
        ffi_get_struct_offsets(FFI_DEFAULT_ABI, &t, offsets);
        return t;
    }();
    return &type;
}

ffi_type* FfiTypeOf(ArgKind k) {
    switch (k) {
        case ArgKind::Int16: return &ffi_type_sint16;
        case ArgKind::Int32: return &ffi_type_sint32;
        case ArgKind::IntPtr: return &ffi_type_sint64;
        case ArgKind::Float: return &ffi_type_float;
        case ArgKind::Double: return &ffi_type_double;
        case ArgKind::Guid: return GuidFfiType();
        default: return &ffi_type_pointer;  // strings, interfaces, void* and every reference
    }
}

// One slot for a parameter of any kind. libffi gets its address and reads as many bytes as the
// matching FfiTypeOf description says, so the member written must agree with that description.
union Value {
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    float f;
    double d;
    void* p;
    BSTR b;
    IUnknown* u;
    GUID g;
};

// For an out-parameter value.p may point at local in the same object, so an Arg must stay where it
// is from its preparation until WriteBack has run.
struct Arg {
    Value value{};      // what is passed
    Value local{};      // storage of an out-parameter given as VT_BYREF|VT_VARIANT
    VARIANT coerced{};  // an owned coerced copy of an input, cleared after the call
    VARIANT* writeBack = nullptr;
};

// The variant types an out-parameter's VT_BYREF may carry.
bool RefTypeFits(ArgKind k, VARTYPE vt) {
    // Types must match exactly, with no coercion, because the method writes straight through the
    // caller's pointer and a different width or type would corrupt what is there.
    switch (k) {
        case ArgKind::Int16Out: return vt == VT_I2;
        case ArgKind::Int32Out: return vt == VT_I4 || vt == VT_INT;
        case ArgKind::IntPtrOut:
        case ArgKind::VoidPtrOut: return vt == VT_INT_PTR || vt == VT_I8;
        case ArgKind::FloatOut: return vt == VT_R4;
        case ArgKind::DoubleOut: return vt == VT_R8;
        case ArgKind::BstrOut: return vt == VT_BSTR;
        case ArgKind::GuidOut: return vt == VT_CLSID;
        case ArgKind::UnknownOut: return vt == VT_UNKNOWN;
        case ArgKind::DispatchOut: return vt == VT_DISPATCH;
        default: return false;
    }
}

// A by-reference input read through its pointer, as a by-value variant that owns nothing.
bool Deref(const VARIANT& src, VARIANT* out) {
    VariantInit(out);
    if (!(src.vt & VT_BYREF)) {
        *out = src;
        return true;
    }
    if (!src.byref) return false;
    const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
        // The inner variant is copied shallowly, so a string or interface in it still belongs to
        // the caller and the copy must not be cleared.
        if (src.pvarVal->vt & VT_BYREF) return false;  // one level only
        *out = *src.pvarVal;
        return true;
    }
    out->vt = base;
    switch (base) {
        case VT_I2: out->iVal = *src.piVal; return true;
        case VT_I4:
        case VT_INT: out->lVal = *src.plVal; return true;
        case VT_I8:
        case VT_INT_PTR: out->llVal = *static_cast<std::int64_t*>(src.byref); return true;
        case VT_R4: out->fltVal = *src.pfltVal; return true;
        case VT_R8: out->dblVal = *src.pdblVal; return true;
        case VT_BSTR: out->bstrVal = *src.pbstrVal; return true;
        case VT_UNKNOWN:
        case VT_DISPATCH: out->punkVal = *src.ppunkVal; return true;
        default: return false;
    }
}

HRESULT CoerceTo(const VARIANT& v, VARTYPE vt, VARIANT* out) {
    // A type that cannot be converted is reported as a mismatch because InvokeMethod sets argErr
    // for mismatch and overflow only.
    const HRESULT hr = VariantChangeType(out, &v, 0, vt);
    if (hr == DISP_E_BADVARTYPE) return DISP_E_TYPEMISMATCH;
    return hr;
}

HRESULT PrepareInput(ArgKind kind, const VARIANT& src, Arg* a) {
    VARIANT v;
    // This has to precede Deref, which would fetch the value behind the pointer instead of the
    // address. A reference to a variant is left out, so its content is used as the argument.
    if (kind == ArgKind::VoidPtr && (src.vt & VT_BYREF) && src.vt != (VT_BYREF | VT_VARIANT)) {
        a->value.p = src.byref;  // a reference is an address
        return S_OK;
    }
    // Deref has no case for VT_CLSID, so a GUID given by reference is taken here.
    if (kind == ArgKind::Guid && src.vt == (VT_BYREF | VT_CLSID)) {
        if (!src.puuid) return DISP_E_TYPEMISMATCH;
        a->value.g = *src.puuid;
        return S_OK;
    }
    if (!Deref(src, &v)) return DISP_E_TYPEMISMATCH;
    switch (kind) {
        case ArgKind::Int16:
            RETURN_IF_FAILED(CoerceTo(v, VT_I2, &a->coerced));
            a->value.i16 = a->coerced.iVal;
            return S_OK;
        case ArgKind::Int32:
            RETURN_IF_FAILED(CoerceTo(v, VT_I4, &a->coerced));
            a->value.i32 = a->coerced.lVal;
            return S_OK;
        case ArgKind::IntPtr:
            RETURN_IF_FAILED(CoerceTo(v, VT_INT_PTR, &a->coerced));
            a->value.i64 = a->coerced.llVal;
            return S_OK;
        case ArgKind::Float:
            RETURN_IF_FAILED(CoerceTo(v, VT_R4, &a->coerced));
            a->value.f = a->coerced.fltVal;
            return S_OK;
        case ArgKind::Double:
            RETURN_IF_FAILED(CoerceTo(v, VT_R8, &a->coerced));
            a->value.d = a->coerced.dblVal;
            return S_OK;
        case ArgKind::Bstr:
            // An empty or null variant is passed as a null string and skips the conversion.
            if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
                a->value.b = nullptr;
                return S_OK;
            }
            RETURN_IF_FAILED(CoerceTo(v, VT_BSTR, &a->coerced));
            // The pointer is borrowed: coerced keeps ownership, so the string lives until
            // InvokeMethod clears it after the call. The interface cases below work the same way.
            a->value.b = a->coerced.bstrVal;
            return S_OK;
        case ArgKind::Guid: {
            // Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
            if (v.vt != VT_BSTR || !v.bstrVal) return DISP_E_TYPEMISMATCH;
            // Text that is not a GUID becomes a mismatch, so the caller learns which argument was
            // wrong.
            return CLSIDFromString(v.bstrVal, &a->value.g) == S_OK ? S_OK : DISP_E_TYPEMISMATCH;
        }
        case ArgKind::Unknown:
            RETURN_IF_FAILED(CoerceTo(v, VT_UNKNOWN, &a->coerced));
            a->value.u = a->coerced.punkVal;
            return S_OK;
        case ArgKind::Dispatch:
            RETURN_IF_FAILED(CoerceTo(v, VT_DISPATCH, &a->coerced));
            a->value.p = a->coerced.pdispVal;
            return S_OK;
        case ArgKind::VoidPtr:
            if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
                a->value.p = nullptr;
                return S_OK;
            }
            // Any other variant must convert to an integer, which is then used as the address.
            RETURN_IF_FAILED(CoerceTo(v, VT_INT_PTR, &a->coerced));
            a->value.p = reinterpret_cast<void*>(a->coerced.llVal);
            return S_OK;
        default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT PrepareOutput(ArgKind kind, const VARIANT& src, Arg* a) {
    if (!(src.vt & VT_BYREF) || !src.byref) return DISP_E_TYPEMISMATCH;
    const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
        // The variant's present type is not looked at. The method writes to local, and WriteBack
        // later gives the variant the type that belongs to the parameter kind.
        a->writeBack = src.pvarVal;
        a->value.p = &a->local;
        return S_OK;
    }
    if (!RefTypeFits(kind, base)) return DISP_E_TYPEMISMATCH;
    // The method writes directly into the caller's variable, so writeBack stays null and no step
    // follows the call.
    a->value.p = src.byref;
    return S_OK;
}

// Replaces a VT_BYREF|VT_VARIANT out-argument by the value the method returned.
HRESULT WriteBack(ArgKind kind, Arg& a) {
    VARIANT* v = a.writeBack;
    // Releases what the caller's variant held before its type and value are overwritten.
    VariantClear(v);
    switch (kind) {
        case ArgKind::Int16Out:
            v->vt = VT_I2;
            v->iVal = a.local.i16;
            break;
        case ArgKind::Int32Out:
            v->vt = VT_I4;
            v->lVal = a.local.i32;
            break;
        case ArgKind::IntPtrOut:
        case ArgKind::VoidPtrOut:
            v->vt = VT_INT_PTR;
            v->llVal = a.local.i64;
            break;
        case ArgKind::FloatOut:
            v->vt = VT_R4;
            v->fltVal = a.local.f;
            break;
        case ArgKind::DoubleOut:
            v->vt = VT_R8;
            v->dblVal = a.local.d;
            break;
        case ArgKind::UnknownOut:
            v->vt = VT_UNKNOWN;
            // The reference the method returned passes to the variant without another AddRef, so
            // clearing the variant releases it.
            v->punkVal = a.local.u;
            break;
        case ArgKind::DispatchOut:
            v->vt = VT_DISPATCH;
            v->punkVal = a.local.u;
            break;
        case ArgKind::BstrOut: {
            // Methods return task-allocated strings; a variant holds a counted string.
            BSTR text = a.local.b;
            v->vt = VT_BSTR;
            // The copy must be made before the original is freed. A null string is a valid result
            // and gives a VT_BSTR holding null, so only a failed copy of a non-null string counts
            // as out of memory.
            v->bstrVal = text ? SysAllocString(text) : nullptr;
            CoTaskMemFree(text);
            if (text && !v->bstrVal) {
                v->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
            break;
        }
        case ArgKind::GuidOut: {
            // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the 39th holds the
            // terminating zero, which the length passed below leaves out.
            OLECHAR text[39];
            StringFromGUID2(a.local.g, text, 39);
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocStringLen(text, 38);
            if (!v->bstrVal) {
                v->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
            break;
        }
        default: break;
    }
    return S_OK;
}

}  // namespace

HRESULT InvokeMethod(const Method& method, void* instance, DISPPARAMS* params,
                     unsigned int* argErr) noexcept {
    try {
        if (!instance) return E_INVALIDARG;
        const unsigned count = params ? params->cArgs : 0;
        if (params && params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        // The count must match exactly: there are no optional or default arguments. Null params
        // count as none.
        if (count != method.params.size()) return DISP_E_BADPARAMCOUNT;
        if (count > 0 && !params->rgvarg) return E_INVALIDARG;

        // All three vectors get their full size now, because values and the out-parameters hold
        // addresses inside args that a reallocation would invalidate. Types and values have one
        // more slot, for the instance pointer at index 0.
        std::vector<Arg> args(count);
        std::vector<ffi_type*> types(count + 1);
        std::vector<void*> values(count + 1);
        void* self = instance;
        types[0] = &ffi_type_pointer;
        // libffi takes the address of each argument, so the slot points at self and not at the
        // object.
        values[0] = &self;
        auto clear = [&] {
            for (Arg& a : args) VariantClear(&a.coerced);
        };
        for (unsigned i = 0; i < count; ++i) {
            const ArgKind kind = method.params[i].kind;
            // With three parameters, the first (i = 0) is read from rgvarg[2]. The same reversed
            // index is what argErr reports.
            const unsigned at = count - 1 - i;  // arguments arrive in reverse order
            VariantInit(&args[i].coerced);
            const VARIANT& src = params->rgvarg[at];
            const HRESULT hr = IsOut(kind) ? PrepareOutput(kind, src, &args[i])
                                           : PrepareInput(kind, src, &args[i]);
            if (hr != S_OK) {
                // Releases the copies made for earlier arguments. Those not yet reached are still
                // zeroed, which is VT_EMPTY, so clearing them does nothing.
                clear();
                if (argErr && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)) *argErr = at;
                return hr;
            }
            types[i + 1] = FfiTypeOf(kind);
            values[i + 1] = &args[i].value;
        }

        ffi_cif cif;
        if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, count + 1, &ffi_type_sint32, types.data()) !=
            FFI_OK) {
            clear();
            return E_FAIL;
        }
        // The first word of a COM object is the pointer to its vtable, and slot counts entries
        // from its start.
        void* const* vtable = *static_cast<void* const* const*>(instance);
        // libffi widens an integer result narrower than a register to a full ffi_arg, so a plain
        // 32-bit variable would be too small. The cast below keeps the low 32 bits, which are the
        // HRESULT.
        ffi_arg rc = 0;
        ffi_call(&cif, reinterpret_cast<void (*)()>(vtable[method.slot]), &rc, values.data());
        const HRESULT result = static_cast<HRESULT>(static_cast<std::uint32_t>(rc));

        HRESULT written = S_OK;
        for (unsigned i = 0; i < count; ++i)
            if (args[i].writeBack) {
                // Runs for every such argument even when the method or an earlier write-back
                // failed, so values already returned reach the caller and are not leaked. The
                // first error is kept.
                const HRESULT hr = WriteBack(method.params[i].kind, args[i]);
                if (written == S_OK) written = hr;
            }
        clear();
        // The method's own non-zero result, success codes included, takes precedence over a
        // write-back error.
        return result != S_OK ? result : written;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace com::tlb
