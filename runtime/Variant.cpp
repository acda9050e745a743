// Length-prefixed strings and variants, as dispatch passes them.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "runtime/Com.h"
#include "runtime/Text.h"

// Creates, frees, copies and converts the strings and variants that callers exchange. A string is
// one task-memory block holding a 32-bit byte count, the UTF-16 text and a closing zero; callers
// hold a pointer to the text, so the count sits just before it. A variant without VT_BYREF owns
// its string or interface reference, which VariantClear gives up and VariantCopy duplicates.
// VariantChangeType reads numbers and text through AsNumber, narrows integers through FitsInteger,
// and replaces the destination only once the result is complete.
extern "C" BSTR SysAllocStringLen(const OLECHAR* s, unsigned int len) {
    // Keeps the byte count within the 32-bit prefix; the longest accepted length is 2147483643
    // units.
    if (len > (std::numeric_limits<unsigned int>::max() - 8) / 2) return nullptr;
    auto* block = static_cast<std::uint32_t*>(CoTaskMemAlloc(4 + 2 * std::size_t(len) + 2));
    if (!block) return nullptr;
    // The prefix counts bytes without the closing zero: two characters take a block of 4 + 4 + 2 =
    // 10 bytes with a prefix of 4, which SysStringLen halves back to 2.
    block[0] = len * 2;
    auto* text = reinterpret_cast<OLECHAR*>(block + 1);
    if (s)
        std::memcpy(text, s, 2 * std::size_t(len));
    else
        std::memset(text, 0, 2 * std::size_t(len));
    text[len] = 0;
    return text;
}

extern "C" BSTR SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    return SysAllocStringLen(s, static_cast<unsigned int>(com::Utf16Length(s)));
}

extern "C" void SysFreeString(BSTR s) {
    // The allocation starts at the prefix, so that address, not the text pointer, must go back to
    // the allocator.
    if (s) CoTaskMemFree(reinterpret_cast<std::uint32_t*>(s) - 1);
}

extern "C" unsigned int SysStringLen(BSTR s) {
    return s ? reinterpret_cast<std::uint32_t*>(s)[-1] / 2 : 0;
}

extern "C" void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

extern "C" HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A VT_BYREF variant only refers to a value held elsewhere, so nothing is released for it.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (v->punkVal) v->punkVal->Release();
                break;
            default: break;
        }
    }
    VariantInit(v);
    return S_OK;
}

// The destination must already be initialised, because its old contents are released. If the
// string cannot be duplicated it is left as it was.
extern "C" HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt == VT_BSTR && src->bstrVal) {
            // The length comes from the prefix, so zeros inside the text are copied too.
            tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    // Clearing waits until tmp has its own string or reference; this is what lets a variant be
    // copied onto itself.
    VariantClear(dst);
    *dst = tmp;
    return S_OK;
}

namespace {

// Reads a variant as a double and an integer for numeric coercion.
bool AsNumber(const VARIANT& v, double* d, std::int64_t* i, bool* isInteger) {
    *isInteger = true;
    // Integer sources leave this switch by break and fill both *i and *d; floating-point results
    // return early and fill only *d, so callers must check *isInteger before using *i.
    switch (v.vt) {
        case VT_I1: *i = static_cast<std::int8_t>(v.bVal); break;
        case VT_UI1: *i = v.bVal; break;
        case VT_I2: *i = v.iVal; break;
        // iVal is signed, so without the cast 65535 would be read as -1.
        case VT_UI2: *i = static_cast<std::uint16_t>(v.iVal); break;
        case VT_I4:
        case VT_INT:
        case VT_ERROR: *i = v.lVal; break;
        case VT_UI4:
        case VT_UINT: *i = static_cast<std::uint32_t>(v.lVal); break;
        case VT_I8:
        case VT_INT_PTR: *i = v.llVal; break;
        case VT_BOOL: *i = v.boolVal ? -1 : 0; break;
        case VT_EMPTY: *i = 0; break;
        case VT_R4:
            *d = v.fltVal;
            *isInteger = false;
            return true;
        case VT_R8:
            *d = v.dblVal;
            *isInteger = false;
            return true;
        case VT_BSTR: {
            std::string s =
                com::Utf16ToUtf8({v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)});
            if (s.empty()) return false;
            const char* b = s.c_str();
            char* e = nullptr;
            errno = 0;
            // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Text with a fraction, or
            // beyond 64 bits, falls through to strtod, so "99999999999999999999" becomes the
            // double 1e20.
            long long ll = std::strtoll(b, &e, 0);
            if (*e == 0 && errno == 0) {
                *i = ll;
                break;
            }
            errno = 0;
            double dd = std::strtod(b, &e);
            // Trailing characters or a range error refuse the whole text: "12abc" and "1e400" both
            // end as a type mismatch.
            if (*e != 0 || errno != 0) return false;
            *d = dd;
            *isInteger = false;
            return true;
        }
        default: return false;
    }
    *d = static_cast<double>(*i);
    return true;
}

template <class T>
bool FitsInteger(double d, bool isInteger, std::int64_t i, T* out) {
    if (isInteger) {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
        *out = static_cast<T>(i);
        return true;
    }
    if (!std::isfinite(d)) return false;
    // Ties go to the even neighbour in the default rounding mode, so 2.5 gives 2. The range check
    // follows the rounding: for a 16-bit target 32767.5 becomes 32768 and is refused.
    const double r = std::nearbyint(d);
    if (r < double(std::numeric_limits<T>::min()) || r > double(std::numeric_limits<T>::max()))
        return false;
    *out = static_cast<T>(r);
    return true;
}

}  // namespace

// The result is built in a local variant, so a failed conversion leaves dst untouched and src may
// be the same variant as dst. The flags argument is ignored.
extern "C" HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    if (src->vt == vt) return VariantCopy(dst, src);
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;
    double d = 0;
    std::int64_t i = 0;
    bool isInteger = true;
    switch (vt) {
        case VT_I2: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            if (!FitsInteger(d, isInteger, i, &out.iVal)) return DISP_E_OVERFLOW;
            break;
        }
        case VT_I4:
        case VT_INT:
        case VT_ERROR: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            if (!FitsInteger(d, isInteger, i, &out.lVal)) return DISP_E_OVERFLOW;
            break;
        }
        case VT_I8:
        case VT_INT_PTR: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            if (!FitsInteger(d, isInteger, i, &out.llVal)) return DISP_E_OVERFLOW;
            break;
        }
        case VT_R4: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            // Only finite values can overflow here; infinities and NaN pass through to the float.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            out.dblVal = d;
            break;
        }
        case VT_BOOL: {
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            out.boolVal = (isInteger ? i != 0 : d != 0) ? -1 : 0;
            break;
        }
        case VT_BSTR: {
            std::string text;
            if (!AsNumber(*src, &d, &i, &isInteger)) return DISP_E_TYPEMISMATCH;
            if (isInteger) {
                text = std::to_string(i);
            } else {
                char buf[64];
                // Seventeen significant digits are enough to read the same double back, at the
                // price of text such as 0.10000000000000001 for 0.1.
                std::snprintf(buf, sizeof buf, "%.17g", d);
                text = buf;
            }
            std::u16string w = com::Utf8ToUtf16(text);
            out.bstrVal = SysAllocStringLen(w.data(), static_cast<unsigned>(w.size()));
            if (!out.bstrVal) return E_OUTOFMEMORY;
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            // Empty, null and a zero of these integer types stand for a null interface; other
            // non-interface sources are a type mismatch.
            if (src->vt == VT_EMPTY || src->vt == VT_NULL ||
                ((src->vt == VT_I4 || src->vt == VT_INT) && src->lVal == 0) ||
                (src->vt == VT_I2 && src->iVal == 0)) {
                out.punkVal = nullptr;
                break;
            }
            if (src->vt != VT_UNKNOWN && src->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            if (!src->punkVal) {
                out.punkVal = nullptr;
                break;
            }
            if (vt == VT_DISPATCH) {
                // QueryInterface hands over its own reference, so no AddRef is needed as in the
                // other branch.
                HRESULT hr = src->punkVal->QueryInterface(IID_IDispatch,
                                                          reinterpret_cast<void**>(&out.pdispVal));
                if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            } else {
                out.punkVal = src->punkVal;
                out.punkVal->AddRef();
            }
            break;
        }
        default: return DISP_E_BADVARTYPE;
    }
    // Safe to release only now, since out no longer depends on src; its string or reference then
    // passes to dst.
    VariantClear(dst);
    *dst = out;
    return S_OK;
}
