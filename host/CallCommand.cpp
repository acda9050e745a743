// zmhost call: creates one object by ProgID and makes late-bound calls on it, each through
// the interface's own dispatch, with arguments converted by the registered type information.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ZorvanReader.h"
#include "ZorvanShared.h"
#include "host/CodeTable.h"
#include "host/Commands.h"
#include "runtime/ComPtr.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"
#include "runtime/TypeLibFormat.h"

namespace zmhost {

// Splits the command line into calls, creates one object and invokes the calls on it in order, so
// state the object keeps carries from one call to the next. RunCall does the splitting and
// brackets the work with CoInitialize and CoUninitialize; Caller holds the object and the loaded
// type libraries. For each call the type information gives the interface id and the parameter
// list, the text arguments become VARIANTs, and the out-parameters get OutSlot storage that is
// printed and then released. The first call that cannot be made ends the run with its exit status.
const char kCallUsage[] =
    "usage: zmhost call PROGID IFACE.METHOD [ARG...] [';' IFACE.METHOD [ARG...]]...\n"
    "\n"
    "Creates one object of the class PROGID names and calls each method on it in turn, late\n"
    "bound: the interface is looked up by name in the registered type libraries, the method\n"
    "through the interface's own dispatch. ARGs are the method's input parameters in order:\n"
    "numbers, text, GUIDs as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, 0 for a null pointer.\n"
    "Out-parameters are not given; each call prints one line:\n"
    "  IFACE.METHOD hr=0xXXXXXXXX name=value ...\n"
    "Exit status: 0 when every call was made (whatever its result), 1 when a call could not\n"
    "be made (unknown name, wrong argument), 2 for a usage error.\n";

namespace {

constexpr LCID kLocale = 0x409;

// Dispatch failures: the call did not reach the method.
bool IsDispatchFailure(HRESULT hr) {
    const auto u = static_cast<std::uint32_t>(hr);
    // Masking off the low 16 bits leaves the severity and facility. 0x80020005 becomes 0x80020000
    // and counts as a dispatch failure; 0x80004005 becomes 0x80000000, so it is taken as the
    // method's own result.
    return (u & 0xFFFF0000u) == 0x80020000u || hr == E_NOINTERFACE;
}

std::string HrText(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

template <class T>
std::string Number(T v) {
    char buf[64];
    // to_chars writes no terminating zero, so the string's end comes from r.ptr. Floating-point
    // values get the shortest text that reads back to the same value: a float 0.1 prints as 0.1.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads an optional sign, an optional 0x prefix and digits, and accepts the text only if nothing
// is left over. "-0x10" gives -16; "12a", a bare "0x" and an empty text are refused.
bool ParseInteger(std::string_view text, std::int64_t* out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // The magnitude is unsigned because the limit is one higher for negatives:
    // -9223372036854775808 passes and +9223372036854775808 does not. 0 - v wraps in unsigned
    // arithmetic, so negating the lowest value does not overflow.
    if (v > (negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX))) return false;
    *out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

bool ParseDouble(std::string_view text, double* out) {
    // from_chars accepts a minus sign but no plus, so a leading plus is dropped first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The base type and pointer level of a parameter description.
VARTYPE BaseOf(const TYPEDESC& t, int* levels) {
    const TYPEDESC* d = &t;
    *levels = 0;
    // A pointer to VT_I4 gives VT_I4 and one level. A VT_PTR with no target ends the walk and is
    // itself returned as the base.
    while (d->vt == VT_PTR && d->lptdesc) {
        d = d->lptdesc;
        ++*levels;
    }
    return d->vt;
}

// Storage of one out-parameter and the by-reference variant that points at it.
struct OutSlot {
    std::string name;
    // Selects the union member in use. VT_EMPTY marks an input parameter or one the argument loop
    // never reached, and Call skips such slots.
    VARTYPE vt =
        VT_EMPTY;  // VT_I2, VT_I4, VT_INT, VT_R4, VT_R8, VT_BSTR, VT_CLSID, VT_UNKNOWN, ...
    union {
        std::int16_t i16;
        std::int32_t i32;
        std::int64_t i64;
        float f;
        double d;
        BSTR b;
        IUnknown* u;
        void* p;
        GUID g;
    } value{};

    std::string Text() const {
        switch (vt) {
            case VT_I2: return Number(value.i16);
            case VT_I4:
            case VT_INT: return Number(value.i32);
            case VT_INT_PTR: return Number(value.i64);
            case VT_R4: return Number(value.f);
            case VT_R8: return Number(value.d);
            case VT_BSTR: return value.b ? com::Utf16ToUtf8(value.b) : std::string();
            case VT_CLSID: return com::registry::GuidText(value.g);
            case VT_UNKNOWN:
            case VT_DISPATCH: return value.u ? "object" : "null";
            case VT_VOID: {
                if (!value.p) return "null";
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", value.p);
                return buf;
            }
            default: return "?";
        }
    }
    // Gives back what the method handed over: the string's memory, or one reference on the object.
    // Call reads Text first, because the value is gone afterwards.
    void Free() {
        if (vt == VT_BSTR) CoTaskMemFree(value.b);  // methods return task-allocated strings
        if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && value.u) value.u->Release();
        value = {};
    }
};

class Caller {
public:
    int Run(const char* progId, const std::vector<std::vector<std::string>>& calls) {
        const std::u16string wideProgId = com::Utf8ToUtf16(progId);
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(wideProgId.c_str(), &clsid);
        if (hr != S_OK) {
            std::fprintf(stderr, "zmhost call: %s: no class is registered under this ProgID: %s\n",
                         progId, CodeExplained(hr).c_str());
            return 1;
        }
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              object_.put_void());
        if (hr != S_OK) {
            std::fprintf(stderr, "zmhost call: %s: the object cannot be created: %s\n", progId,
                         CodeExplained(hr).c_str());
            return 1;
        }
        // A library that fails to load does not stop the run, since the interface may be in
        // another one. The first failure is kept in loadError_ for FindInterface to report.
        for (const GUID* libid : {&LIBID_ZORVANMEDIALib, &LIBID_ZorvanSharedLib}) {
            com::ComPtr<ITypeLib> lib;
            const HRESULT loaded = LoadRegTypeLib(*libid, 1, 0, kLocale, lib.put());
            if (loaded == S_OK)
                libraries_.push_back(lib);
            else if (loadError_ == S_OK)
                loadError_ = loaded;
        }
        // The media reader's library, when its module is registered too.
        com::ComPtr<ITypeLib> readerLib;
        // A failure here is not recorded, so a missing reader module does not change the error
        // given for an unknown interface.
        if (LoadRegTypeLib(LIBID_ZorvanReaderLib, 1, 0, kLocale, readerLib.put()) == S_OK)
            libraries_.push_back(readerLib);
        for (const auto& call : calls) {
            // A method that returns its own failure code still gives 0 here, so the later calls
            // run; only a call that could not be made stops the loop.
            const int rc = Call(call);
            if (rc != 0) return rc;
        }
        return 0;
    }

private:
    // The type information of a dual interface named name, from the registered libraries.
    HRESULT FindInterface(const std::string& name, com::ComPtr<ITypeInfo>* out) {
        for (const auto& lib : libraries_) {
            for (unsigned i = 0; i < lib->GetTypeInfoCount(); ++i) {
                TYPEKIND kind;
                if (lib->GetTypeInfoType(i, &kind) != S_OK || kind != TKIND_INTERFACE) continue;
                BSTR n = nullptr;
                if (lib->GetDocumentation(static_cast<int>(i), &n, nullptr, nullptr, nullptr) !=
                    S_OK)
                    continue;
                const bool match = com::tlb::NamesEqual(com::Utf16ToUtf8(n), name);
                SysFreeString(n);
                if (match) return lib->GetTypeInfo(i, out->put());
            }
        }
        // When a library failed to load, the name may be in it, so the load error is given instead
        // of an unknown name; Fail can then explain a missing registration.
        return loadError_ != S_OK ? loadError_ : DISP_E_UNKNOWNNAME;
    }

    int Fail(const std::string& what, HRESULT hr) {
        std::printf("%s hr=%s\n", what.c_str(), HrText(hr).c_str());
        std::fflush(stdout);
        // A missing registration has a remedy: say it.
        if (IsRegistrationCode(hr))
            std::fprintf(stderr, "zmhost call: %s cannot be called: %s\n", what.c_str(),
                         CodeExplained(hr).c_str());
        return 1;
    }

    int Call(const std::vector<std::string>& call) {
        const std::string& what = call[0];
        const std::size_t dot = what.find('.');
        // Both halves must be non-empty: "IFoo", ".Play" and "IFoo." are usage errors. Only the
        // first dot splits, so later dots stay in the method name.
        if (dot == std::string::npos || dot == 0 || dot + 1 == what.size()) {
            std::fprintf(stderr, "zmhost: '%s' is not IFACE.METHOD\n", what.c_str());
            return 2;
        }
        const std::string ifaceName = what.substr(0, dot);
        const std::string methodName = what.substr(dot + 1);

        com::ComPtr<ITypeInfo> info;
        HRESULT hr = FindInterface(ifaceName, &info);
        if (hr != S_OK) return Fail(what, hr);
        TYPEATTR* attr = nullptr;
        if ((hr = info->GetTypeAttr(&attr)) != S_OK) return Fail(what, hr);
        const IID iid = attr->guid;
        const unsigned funcCount = attr->cFuncs;
        info->ReleaseTypeAttr(attr);

        // The interface's own dispatch: a dual interface pointer is an IDispatch.
        com::ComPtr<IDispatch> dispatch;
        if ((hr = object_->QueryInterface(iid, dispatch.put_void())) != S_OK) return Fail(what, hr);
        std::u16string wideMethod = com::Utf8ToUtf16(methodName);
        LPOLESTR names[] = {wideMethod.data()};
        DISPID dispid = DISPID_UNKNOWN;
        // The object's dispatch resolves the name to an id, and the type information is then
        // searched for the function with that same id.
        if ((hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, kLocale, &dispid)) != S_OK)
            return Fail(what, hr);

        FUNCDESC* func = nullptr;
        // The matching description stays held until the arguments are built; the ones passed over
        // are released at once.
        for (unsigned i = 0; i < funcCount && !func; ++i) {
            FUNCDESC* f = nullptr;
            if (info->GetFuncDesc(i, &f) != S_OK) continue;
            if (f->memid == dispid)
                func = f;
            else
                info->ReleaseFuncDesc(f);
        }
        if (!func) return Fail(what, DISP_E_MEMBERNOTFOUND);
        // GetNames puts the method's own name at index 0, so parameter p is at p + 1. A parameter
        // beyond nameCount is shown as "arg" and its index.
        std::vector<BSTR> paramNames(static_cast<std::size_t>(func->cParams) + 1, nullptr);
        unsigned nameCount = 0;
        info->GetNames(dispid, paramNames.data(), static_cast<unsigned>(paramNames.size()),
                       &nameCount);

        const std::size_t count = static_cast<std::size_t>(func->cParams);
        std::vector<VARIANT> args(count);  // in call order; reversed below
        // Sized once and never resized, because args hold pointers into these slots until Invoke
        // returns.
        std::vector<OutSlot> outs(count);
        // Word 0 is the method name, so arguments start at 1. With parameters in, out, in and the
        // words "I.M 5 7", given goes to 2, stays there for the out-parameter and ends at 3, the
        // size of the call.
        std::size_t given = 1;
        hr = S_OK;
        for (std::size_t p = 0; p < count && hr == S_OK; ++p) {
            VariantInit(&args[p]);
            const ELEMDESC& e = func->lprgelemdescParam[p];
            int levels = 0;
            const VARTYPE base = BaseOf(e.tdesc, &levels);
            // A parameter flagged out takes no word from the command line, even when it is also
            // flagged in.
            if (e.paramdesc.wParamFlags & PARAMFLAG_FOUT) {
                OutSlot& o = outs[p];
                o.name =
                    p + 1 < nameCount ? com::Utf16ToUtf8(paramNames[p + 1]) : "arg" + Number(p);
                o.vt = base;
                // A void pointer travels as a by-reference VT_INT_PTR, while o.vt stays VT_VOID so
                // that Text prints an address.
                args[p].vt =
                    static_cast<VARTYPE>(VT_BYREF | (base == VT_VOID ? VARTYPE(VT_INT_PTR) : base));
                args[p].byref = &o.value;
                continue;
            }
            if (given >= call.size()) {
                hr = DISP_E_BADPARAMCOUNT;
                break;
            }
            hr = FromText(call[given++], base, levels, &args[p]);
        }
        if (hr == S_OK && given != call.size()) hr = DISP_E_BADPARAMCOUNT;
        info->ReleaseFuncDesc(func);
        for (BSTR n : paramNames) SysFreeString(n);

        if (hr == S_OK) {
            // DISPPARAMS takes its arguments last first. These copies are shallow and are not
            // cleared; args still owns the strings.
            std::vector<VARIANT> reversed(args.rbegin(), args.rend());
            DISPPARAMS params{reversed.data(), nullptr, static_cast<unsigned>(count), 0};
            unsigned argErr = 0;
            hr = dispatch->Invoke(dispid, IID_NULL, kLocale, DISPATCH_METHOD, &params, nullptr,
                                  nullptr, &argErr);
        }
        const bool reached = !IsDispatchFailure(hr);
        std::string line = what + " hr=" + HrText(hr);
        for (OutSlot& o : outs) {
            if (o.vt == VT_EMPTY) continue;
            // If dispatch refused the call, the outputs hold nothing from the method and are not
            // shown. A method's own failure still prints them.
            if (reached) line += " " + o.name + "=" + o.Text();
            o.Free();
        }
        // By-reference entries point into outs, which the loop above has released, so only the
        // inputs are cleared here.
        for (VARIANT& v : args)
            if (!(v.vt & VT_BYREF)) VariantClear(&v);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return reached ? 0 : 1;
    }

    // An input argument from its command-line text, by the parameter's declared type.
    static HRESULT FromText(const std::string& text, VARTYPE base, int levels, VARIANT* out) {
        std::int64_t i = 0;
        double d = 0;
        if (levels > 0 || base == VT_UNKNOWN || base == VT_DISPATCH) {
            // Pointers: only a null one can be written on a command line.
            if (!ParseInteger(text, &i) || i != 0) return DISP_E_TYPEMISMATCH;
            out->vt = VT_EMPTY;
            return S_OK;
        }
        switch (base) {
            case VT_I2:
            case VT_I4:
            case VT_INT:
            case VT_INT_PTR:
                if (!ParseInteger(text, &i)) return DISP_E_TYPEMISMATCH;
                // Integers travel at 64 bits whatever the declared width; no range check for VT_I2
                // or VT_I4 is made here.
                out->vt = VT_I8;
                out->llVal = i;
                return S_OK;
            case VT_R4:
            case VT_R8:
                if (!ParseDouble(text, &d)) return DISP_E_TYPEMISMATCH;
                out->vt = VT_R8;
                out->dblVal = d;
                return S_OK;
            case VT_BSTR:
            case VT_CLSID: {  // a GUID travels as its registry form
                const std::u16string w = com::Utf8ToUtf16(text);
                out->vt = VT_BSTR;
                out->bstrVal = SysAllocStringLen(w.data(), static_cast<unsigned>(w.size()));
                return out->bstrVal ? S_OK : E_OUTOFMEMORY;
            }
            default: return DISP_E_TYPEMISMATCH;
        }
    }

    com::ComPtr<IUnknown> object_;
    std::vector<com::ComPtr<ITypeLib>> libraries_;
    HRESULT loadError_ = S_OK;
};

}  // namespace

int RunCall(const Args& args) {
    if (args.size() < 2) {
        std::fputs(kCallUsage, stderr);
        return 2;
    }
    // Calls are separated by a lone ';' (or a ';' ending a word, as a shell passes "a;").
    std::vector<std::vector<std::string>> calls(1);
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string word = args[i];
        bool ends = false;
        if (word.size() > 1 && word.back() == ';') {
            word.pop_back();
            ends = true;
        }
        if (word == ";") {
            ends = true;
        } else {
            calls.back().push_back(word);
        }
        if (ends) calls.emplace_back();
    }
    // A closing ';' opens one more, empty group, which is dropped here, so "a ;" is one call. An
    // empty group elsewhere, as in "a ; ; b", is refused below.
    if (calls.back().empty()) calls.pop_back();
    for (const auto& c : calls)
        if (c.empty()) {
            std::fputs("zmhost: empty call between ';'\n", stderr);
            return 2;
        }
    if (calls.empty()) {
        std::fputs(kCallUsage, stderr);
        return 2;
    }
    CoInitialize(nullptr);
    int rc;
    {
        // The inner scope releases the object and the libraries before CoUninitialize shuts the
        // runtime down.
        Caller caller;
        rc = caller.Run(args[0].c_str(), calls);
    }
    CoUninitialize();
    return rc;
}

const Command kCallCommand = {"call", "create an object by ProgID and make late-bound calls on it",
                              kCallUsage, &RunCall};

}  // namespace zmhost
