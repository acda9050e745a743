// Argument and result conversion between Python and variants.
#include "python/src/Convert.h"

#include <limits>
#include <string>

#include "python/src/ComObject.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"

namespace py = pybind11;

namespace zpy {

namespace {

// The length is passed explicitly, so a zero character inside the text survives and empty text
// gives an empty, non-null BSTR. A null return therefore means that memory ran out. The caller
// owns the result.
BSTR MakeBstr(const std::string& text) {
    const std::u16string wide = com::Utf8ToUtf16(text);
    BSTR b = SysAllocStringLen(wide.data(), static_cast<unsigned>(wide.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// ToVariant asks this only after None and wrapped objects have been dealt with, so those two never
// reach the buffer rules.
bool TakesAddress(const ParamDesc& p) { return p.pointer || p.type == VT_INT_PTR; }

bool IsUuid(py::handle value) {
    // The pointer is never deleted on purpose: a plain static object would drop its reference at
    // process exit, when the interpreter may already be gone.
    static py::object* uuidType =
        new py::object(py::module_::import("uuid").attr("UUID"));  // held for the process
    return py::isinstance(value, *uuidType);
}

}  // namespace

// Each stored view was filled by a successful PyObject_GetBuffer and is released exactly once
// here. This touches Python objects, so the GIL must be held, and the addresses given out end with
// it.
CallKeep::~CallKeep() {
    for (auto& v : views_) PyBuffer_Release(v.get());
}

void* CallKeep::Address(py::handle object, Py_ssize_t* length) {
    auto view = std::make_unique<Py_buffer>();
    // Any contiguous layout will do, C or Fortran order, because the callee gets just one address
    // and a length. An object with gaps between its items is refused, and Python's own error is
    // passed on.
    if (PyObject_GetBuffer(object.ptr(), view.get(), PyBUF_ANY_CONTIGUOUS) != 0)
        throw py::error_already_set();
    void* address = view->buf;
    *length = view->len;
    // Stored only after the request succeeded, so the destructor never releases an unfilled view.
    views_.push_back(std::move(view));
    return address;
}

py::object MakeUuid(const GUID& guid) {
    std::string text = com::registry::GuidText(guid);
    return py::module_::import("uuid").attr("UUID")(text);
}

// Returns false for a value that is neither a UUID nor a string, leaving *out untouched; text that
// does not parse also gives false.
bool GuidFromPython(py::handle value, GUID* out) {
    std::string text;
    if (IsUuid(value))
        text = "{" + py::str(value).cast<std::string>() + "}";
    else if (py::isinstance<py::str>(value))
        text = value.cast<std::string>();
    else
        return false;
    // Braces are optional for the caller: "0000...-..." becomes "{0000...-...}" before parsing,
    // while text that already starts with a brace goes through as it is.
    if (!text.empty() && text.front() != '{') text = "{" + text + "}";
    return com::registry::ParseGuidText(text, out);
}

// The order of the tests decides the result: objects come before addresses, and bool before int.
// The returned variant can own a BSTR or an interface reference, which the caller has to clear. A
// buffer's address is only borrowed from keep, so keep must outlive the call.
VARIANT ToVariant(py::handle value, const ParamDesc& param, CallKeep& keep, Py_ssize_t* bytes) {
    VARIANT v;
    VariantInit(&v);
    *bytes = -1;
    if (value.is_none()) {
        // An object parameter gets a typed null pointer; for other types None stays VT_EMPTY.
        if (param.type == VT_UNKNOWN || param.type == VT_DISPATCH) {
            v.vt = param.type;
            v.punkVal = nullptr;
        }
        return v;
    }
    if (py::isinstance<ComObject>(value)) {
        ComObject& object = value.cast<ComObject&>();
        if (param.type == VT_DISPATCH) {
            IDispatch* d = nullptr;
            // QueryInterface hands back a counted pointer, which moves into the variant without
            // another AddRef. The branch below copies a pointer it does not own and so has to
            // count it itself.
            if (object.Identity()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)) !=
                S_OK)
                throw py::type_error("the object has no IDispatch to pass as " + param.name);
            v.vt = VT_DISPATCH;
            v.pdispVal = d;
        } else {
            v.vt = VT_UNKNOWN;
            v.punkVal = object.Identity();
            v.punkVal->AddRef();
        }
        return v;
    }
    if (TakesAddress(param)) {
        // An address is passed as a buffer the call may read, never as a number: a stray
        // integer would be dereferenced by the callee. 0 stays the null pointer.
        if (PyObject_CheckBuffer(value.ptr())) {
            v.vt = VT_I8;
            v.llVal = reinterpret_cast<std::intptr_t>(keep.Address(value, bytes));
            return v;
        }
        // False is an int to Python but is refused here; only a real 0 passes, as an empty
        // variant.
        if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value) &&
            PyObject_Not(value.ptr()) == 1)
            return v;
        throw py::type_error(param.name +
                             " is an address: pass an object with the buffer protocol (bytes, "
                             "bytearray, a numpy array, atom.raw()) or None");
    }
    // Must come before the int test, since Python's bool is a subclass of int.
    if (py::isinstance<py::bool_>(value)) {
        v.vt = VT_I4;  // Python's True is 1
        v.lVal = value.cast<bool>() ? 1 : 0;
        return v;
    }
    if (py::isinstance<py::int_>(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow) throw py::value_error(param.name + ": the number does not fit 64 bits");
        // 2147483647 still goes as VT_I4; 2147483648 goes as VT_I8.
        if (n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max()) {
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(n);
        } else {
            v.vt = VT_I8;
            v.llVal = n;
        }
        return v;
    }
    if (py::isinstance<py::float_>(value)) {
        v.vt = VT_R8;
        v.dblVal = value.cast<double>();
        return v;
    }
    if (IsUuid(value)) {
        GUID g{};
        GuidFromPython(value, &g);
        v.vt = VT_BSTR;
        v.bstrVal = MakeBstr(com::registry::GuidText(g));
        return v;
    }
    if (py::isinstance<py::str>(value)) {
        v.vt = VT_BSTR;
        v.bstrVal = MakeBstr(value.cast<std::string>());
        return v;
    }
    throw py::type_error("cannot pass a " +
                         std::string(py::str(value.get_type().attr("__name__"))) + " as " +
                         param.name);
}

// param may be null when the declared type is not known; it matters only for telling a GUID from
// ordinary text.
py::object FromVariant(const VARIANT& value, const ParamDesc* param) {
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL: return py::none();
        case VT_I2: return py::int_(value.iVal);
        case VT_I4:
        case VT_INT: return py::int_(value.lVal);
        case VT_I8:
        case VT_INT_PTR: return py::int_(value.llVal);
        case VT_R4: return py::float_(value.fltVal);
        case VT_R8: return py::float_(value.dblVal);
        // A true VARIANT_BOOL is -1, so the test is against zero and not against 1.
        case VT_BOOL: return py::bool_(value.boolVal != 0);
        case VT_BSTR: {
            if (!value.bstrVal) return py::none();
            const std::string text =
                com::Utf16ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
            if (param && param->type == VT_CLSID) {
                GUID g{};
                // Text that does not parse as a GUID falls through and is returned as a plain str.
                if (com::registry::ParseGuidText(text, &g)) return MakeUuid(g);
            }
            return py::str(text);
        }
        case VT_UNKNOWN:
        // One read serves both types: the pointers share the union's storage, and IDispatch
        // derives from IUnknown.
        case VT_DISPATCH: return ComObject::Wrap(value.punkVal);
        default: throw py::type_error("a result of variant type " + std::to_string(value.vt));
    }
}

}  // namespace zpy
