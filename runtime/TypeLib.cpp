// ITypeLib and ITypeInfo over a loaded type library file, and loading and registering
// libraries by path and by LIBID.
#include "runtime/TypeLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/ComPtr.h"
#include "runtime/Object.h"
#include "runtime/Registry.h"
#include "runtime/Resources.h"
#include "runtime/Result.h"
#include "runtime/Text.h"
#include "runtime/TypeInvoke.h"
#include "runtime/TypeLibFormat.h"

namespace com {

namespace {

using tlb::InterfaceKind;

// A type library file larger than this is refused before it is read.
constexpr std::uint64_t kMaxTypeLibBytes = 16u << 20;
// Registry subkey that holds the library path. RegisterTypeLib writes it, LoadRegTypeLib looks it
// up and UnRegisterTypeLib reaches it through PlatformKey, so all three must keep using the same
// text; changing it would leave earlier registrations unfound.
constexpr char kPlatformKey[] = "linux64";

// Answers a query on our own libraries with the object itself, so registration can tell
// interfaces a library defines from the ones it repeats.
constexpr IID IID_LoadedTypeLibrary = {
    0x5C2B0E61, 0x3A7D, 0x4E15, {0x9B, 0x40, 0x27, 0xD1, 0x8E, 0x6A, 0x03, 0xF4}};
// A tag type, left incomplete because only its name is needed.
struct LoadedTypeLibrary;  // names IID_LoadedTypeLibrary in the interface table

}  // namespace

// The unnamed namespace is closed around this because a template specialisation must stand in a
// namespace that encloses the template itself. With it, the Alias in TypeLibrary's base list can
// tie the tag to its IID.
template <>
struct InterfaceInfo<LoadedTypeLibrary> {
    static constexpr const IID& iid = IID_LoadedTypeLibrary;
};

namespace {

// The length is passed explicitly, so a NUL inside the text does not cut the string short. Returns
// null when the BSTR cannot be allocated, while the conversion before it may throw; callers
// therefore need both a null check and a try block.
BSTR MakeBstr(std::string_view utf8) {
    const std::u16string w = Utf8ToUtf16(utf8);
    return SysAllocStringLen(w.data(), static_cast<unsigned>(w.size()));
}

// Declared ahead because the two classes refer to each other. TypeDescription methods that need
// the library's members are defined after TypeLibrary is complete.
class TypeLibrary;

// One type description of a library. Its reference count is the library's: the library owns
// all its type infos and lives while any of them is held.
class TypeDescription final : public Object<TypeDescription, ITypeInfo> {
public:
    static constexpr bool kHoldsModuleLock = false;
    static constexpr bool kCountedByOwner = true;

    TypeDescription(TypeLibrary* lib, unsigned index);

    // Lends a pointer to the description's own attributes instead of a copy. It is valid only
    // while a reference to the type info or its library is held, and callers must not write
    // through it.
    HRESULT GetTypeAttr(TYPEATTR** attr) noexcept override {
        if (!attr) return E_POINTER;
        *attr = &attr_;
        return S_OK;
    }
    HRESULT GetTypeComp(IUnknown** comp) noexcept override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    // The index is a position in the method list, not a dispid. A coclass has no functions, so
    // every index fails for it.
    HRESULT GetFuncDesc(unsigned int index, FUNCDESC** desc) noexcept override {
        if (!desc) return E_POINTER;
        *desc = nullptr;
        if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &funcs_[index].desc;
        return S_OK;
    }
    HRESULT GetVarDesc(unsigned int, void** desc) noexcept override {
        if (desc) *desc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;  // no type here has variables
    }
    HRESULT GetNames(MEMBERID memid, BSTR* names, unsigned int maxNames,
                     unsigned int* count) noexcept override;
    HRESULT GetRefTypeOfImplType(unsigned int index, HREFTYPE* ref) noexcept override;
    HRESULT GetImplTypeFlags(unsigned int index, int* flags) noexcept override;
    HRESULT GetIDsOfNames(LPOLESTR* names, unsigned int count, MEMBERID* ids) noexcept override;
    HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, unsigned int* argErr) noexcept override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override;
    // Methods here are reached through a vtable slot, not through a DLL export, so there is no
    // entry to report. The outputs are still cleared so that a caller may free them after the
    // failure.
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name,
                        WORD* ordinal) noexcept override {
        if (dll) *dll = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) noexcept override {
        if (address) *address = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) noexcept override {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    // Succeeds with a null BSTR, which by convention is the empty string.
    HRESULT GetMops(MEMBERID, BSTR* mops) noexcept override {
        if (mops) *mops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** lib, unsigned int* index) noexcept override;
    // Descriptions live as long as the type info; releasing them frees nothing.
    void ReleaseTypeAttr(TYPEATTR*) noexcept override {}
    void ReleaseFuncDesc(FUNCDESC*) noexcept override {}
    void ReleaseVarDesc(void*) noexcept override {}

    const std::string& Name() const noexcept;
    const std::string& Help() const noexcept;
    const tlb::Interface* AsInterface() const noexcept { return interface_; }
    // Linear search by dispid, where the first match wins. Gives null for a coclass as well as for
    // an unknown id, so callers need no separate check of the kind of type.
    const tlb::Method* FindMethod(DISPID id) const noexcept {
        if (!interface_) return nullptr;
        for (const tlb::Method& m : interface_->methods)
            if (m.dispid == id) return &m;
        return nullptr;
    }

private:
    // Storage behind one FUNCDESC. desc points into params, and pointer types in params point into
    // chain, so neither may be resized or replaced once Describe has filled them in.
    struct Func {
        FUNCDESC desc{};
        std::vector<ELEMDESC> params;
        std::unique_ptr<TYPEDESC[]> chain;  // pointer levels of every parameter
    };
    void Describe();

    // A plain pointer that takes no reference. The library owns this object and the two share one
    // count, so a counted pointer here would keep the library alive for ever.
    TypeLibrary* lib_;
    // Position in the library's single numbering, in which all interfaces come first and the
    // coclasses follow.
    unsigned index_;
    const tlb::Interface* interface_ = nullptr;  // null for a coclass
    const tlb::Coclass* coclass_ = nullptr;
    TYPEATTR attr_{};
    std::vector<Func> funcs_;
    std::vector<int> implTypes_;  // a coclass's default interface and source, as indices
};

// Owns the parsed data and one TypeDescription for each interface and coclass. A reference to any
// of them counts as a reference to the library, so they all go together when the last one is
// released.
class TypeLibrary final : public Object<TypeLibrary, ITypeLib, Alias<LoadedTypeLibrary, ITypeLib>> {
public:
    static constexpr bool kHoldsModuleLock = false;

    // data_ must be in place before the loop runs, since each TypeDescription reads it through
    // Data() in its constructor and keeps pointers into it. Nothing may change data_ afterwards,
    // or those pointers would dangle.
    explicit TypeLibrary(tlb::Library data) : data_(std::move(data)) {
        const unsigned n = static_cast<unsigned>(data_.interfaces.size() + data_.coclasses.size());
        infos_.reserve(n);
        for (unsigned i = 0; i < n; ++i)
            infos_.push_back(std::make_unique<TypeDescription>(this, i));
        attr_.guid = data_.libid;
        attr_.lcid = data_.lcid;
        attr_.syskind = SYS_LINUX64;
        attr_.wMajorVerNum = data_.major;
        attr_.wMinorVerNum = data_.minor;
        attr_.wLibFlags = 0;
    }

    const tlb::Library& Data() const noexcept { return data_; }
    TypeDescription* Info(unsigned i) const noexcept {
        return i < infos_.size() ? infos_[i].get() : nullptr;
    }

    unsigned int GetTypeInfoCount() noexcept override {
        return static_cast<unsigned>(infos_.size());
    }
    HRESULT GetTypeInfo(unsigned int index, ITypeInfo** info) noexcept override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = infos_[index].get();
        // The caller's reference to the type info is taken on the library, because the two share a
        // count. Releasing the type info gives it back.
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoType(unsigned int index, TYPEKIND* kind) noexcept override {
        if (!kind) return E_POINTER;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        TYPEATTR* a = nullptr;
        infos_[index]->GetTypeAttr(&a);
        *kind = a->typekind;
        return S_OK;
    }
    // Compares the guid with interface IIDs and coclass CLSIDs alike and returns the first match.
    // GetTypeInfo fills in the pointer and takes the reference.
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) noexcept override {
        if (!info) return E_POINTER;
        *info = nullptr;
        for (unsigned i = 0; i < infos_.size(); ++i) {
            TYPEATTR* a = nullptr;
            infos_[i]->GetTypeAttr(&a);
            if (a->guid == guid) return GetTypeInfo(i, info);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attr) noexcept override {
        if (!attr) return E_POINTER;
        *attr = &attr_;
        return S_OK;
    }
    HRESULT GetTypeComp(IUnknown** comp) noexcept override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(int index, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override {
        // Index -1 stands for the library itself; other indices use the same numbering as
        // GetTypeInfo.
        if (index == -1) return Document(data_.name, data_.help, name, doc, helpContext, helpFile);
        if (index < 0 || static_cast<unsigned>(index) >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        return infos_[index]->GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
    }
    // Looks at type names and method names, but not at parameter names. The name is only read: its
    // spelling is not changed to that of the library. The hash argument is ignored.
    HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) noexcept override {
        if (!name || !found) return E_INVALIDARG;
        try {
            const std::string n = Utf16ToUtf8(name);
            *found = kFalse;
            for (const auto& info : infos_) {
                if (tlb::NamesEqual(info->Name(), n)) *found = kTrue;
                if (const tlb::Interface* itf = info->AsInterface())
                    for (const tlb::Method& m : itf->methods)
                        if (tlb::NamesEqual(m.name, n)) *found = kTrue;
            }
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // On entry *found is the room in both arrays, on return the number of entries filled. The same
    // type can appear more than once, for its own name and for each matching method.
    HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                     USHORT* found) noexcept override {
        if (!name || !infos || !ids || !found) return E_INVALIDARG;
        try {
            const std::string n = Utf16ToUtf8(name);
            const USHORT room = *found;
            USHORT k = 0;
            // Each stored entry carries its own reference, which the caller must release. Matches
            // beyond the room are dropped before a reference is taken: with room for 1 and three
            // matches, one entry is stored and *found becomes 1.
            auto add = [&](TypeDescription* info, MEMBERID id) {
                if (k >= room) return;
                info->AddRef();
                infos[k] = info;
                ids[k] = id;
                ++k;
            };
            for (const auto& info : infos_) {
                if (tlb::NamesEqual(info->Name(), n)) add(info.get(), MEMBERID_NIL);
                if (const tlb::Interface* itf = info->AsInterface())
                    for (const tlb::Method& m : itf->methods)
                        if (tlb::NamesEqual(m.name, n)) add(info.get(), m.dispid);
            }
            *found = k;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    void ReleaseTLibAttr(TLIBATTR*) noexcept override {}

    // Shared by the library, its types and their methods. Each output may be null, and then its
    // string is not even allocated. There are no help contexts or help files, so those come back
    // as 0 and null.
    static HRESULT Document(const std::string& nameText, const std::string& helpText, BSTR* name,
                            BSTR* doc, DWORD* helpContext, BSTR* helpFile) noexcept {
        try {
            BSTR n = nullptr, d = nullptr;
            // Both strings are made before any output is written, so a failed allocation leaves
            // the caller's variables as they were.
            if (name && !(n = MakeBstr(nameText))) return E_OUTOFMEMORY;
            if (doc && !(d = MakeBstr(helpText))) {
                SysFreeString(n);
                return E_OUTOFMEMORY;
            }
            if (name) *name = n;
            if (doc) *doc = d;
            if (helpContext) *helpContext = 0;
            if (helpFile) *helpFile = nullptr;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    static constexpr BOOL kTrue = 1;
    static constexpr BOOL kFalse = 0;

    // Declared before infos_ so that it is destroyed after them, as the descriptions point into
    // it.
    tlb::Library data_;
    std::vector<std::unique_ptr<TypeDescription>> infos_;
    TLIBATTR attr_{};
};

// Runs while the library is still being constructed. Only its data_ may be relied on here: infos_
// is partly filled and attr_ is not set yet.
TypeDescription::TypeDescription(TypeLibrary* lib, unsigned index) : lib_(lib), index_(index) {
    CountOn(lib);
    const tlb::Library& data = lib->Data();
    // Splits the common index into the two lists. With 3 interfaces and 2 coclasses, index 2 is
    // the last interface and index 4 is coclasses[4 - 3], the second coclass. Exactly one of the
    // two pointers ends up set.
    if (index < data.interfaces.size())
        interface_ = &data.interfaces[index];
    else
        coclass_ = &data.coclasses[index - data.interfaces.size()];
    Describe();
}

const std::string& TypeDescription::Name() const noexcept {
    return interface_ ? interface_->name : coclass_->name;
}
const std::string& TypeDescription::Help() const noexcept {
    return interface_ ? interface_->help : coclass_->help;
}

// Builds every descriptor once, at construction, so that the getters can hand out pointers without
// allocating. It relies on interface_ or coclass_ being set already.
void TypeDescription::Describe() {
    const tlb::Library& data = lib_->Data();
    attr_.lcid = data.lcid;
    attr_.memidConstructor = MEMBERID_NIL;
    attr_.memidDestructor = MEMBERID_NIL;
    attr_.wMajorVerNum = data.major;
    attr_.wMinorVerNum = data.minor;
    attr_.cbAlignment = alignof(void*);
    if (coclass_) {
        attr_.guid = coclass_->clsid;
        attr_.typekind = TKIND_COCLASS;
        // A negative index means the coclass has none. The default interface goes first, so the
        // source has index 1 when both exist and index 0 when it is alone.
        if (coclass_->defaultInterface >= 0) implTypes_.push_back(coclass_->defaultInterface);
        if (coclass_->defaultSource >= 0) implTypes_.push_back(coclass_->defaultSource);
        attr_.cImplTypes = static_cast<WORD>(implTypes_.size());
        return;
    }
    const bool dual = interface_->kind == InterfaceKind::Dual;
    attr_.guid = interface_->iid;
    // A dual interface is described by its vtable side, with TYPEFLAG_FDUAL marking that it can be
    // dispatched too. Other interfaces are described as pure dispatch interfaces.
    attr_.typekind = dual ? TKIND_INTERFACE : TKIND_DISPATCH;
    attr_.wTypeFlags =
        TYPEFLAG_FDISPATCHABLE | (dual ? TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION : 0);
    attr_.cFuncs = static_cast<WORD>(interface_->methods.size());
    // A dual vtable holds the base slots plus one for each method. A pure dispatch interface has
    // only the base slots, because its methods are called through Invoke and have no slots of
    // their own.
    attr_.cbSizeVft = static_cast<WORD>(
        (dual ? tlb::kFirstDualSlot + interface_->methods.size() : tlb::kFirstDualSlot) *
        sizeof(void*));
    // Sized once before any descriptor is filled, so the addresses that GetFuncDesc hands out stay
    // put.
    funcs_.resize(interface_->methods.size());
    for (std::size_t f = 0; f < funcs_.size(); ++f) {
        const tlb::Method& m = interface_->methods[f];
        Func& fn = funcs_[f];
        const std::size_t n = m.params.size();
        fn.params.resize(n);
        // One block serves all parameters of the method, with room for two pointer levels each;
        // the extra element keeps it from being empty when there are no parameters. If the format
        // ever allows deeper pointers, this size must grow with it.
        fn.chain = std::make_unique<TYPEDESC[]>(2 * n + 1);
        std::size_t used = 0;
        for (std::size_t p = 0; p < n; ++p) {
            const tlb::Param& param = m.params[p];
            // An interface type is already a pointer; count only the levels above it.
            unsigned levels = param.pointers;
            if ((param.baseType == VT_UNKNOWN || param.baseType == VT_DISPATCH) && levels > 0)
                --levels;
            TYPEDESC* t = &fn.params[p].tdesc;
            // Each level turns the current descriptor into VT_PTR and moves on to a fresh one, and
            // the base type lands in the last. A VT_BSTR with 2 pointers becomes VT_PTR, VT_PTR,
            // VT_BSTR; a VT_UNKNOWN with 2 pointers has lost one above and becomes VT_PTR,
            // VT_UNKNOWN.
            for (unsigned l = 0; l < levels; ++l) {
                TYPEDESC* inner = &fn.chain[used++];
                t->vt = VT_PTR;
                t->lptdesc = inner;
                t = inner;
            }
            t->vt = param.baseType;
            t->lptdesc = nullptr;
            fn.params[p].paramdesc.pparamdescex = nullptr;
            // A parameter is reported as either out or in, never as both.
            fn.params[p].paramdesc.wParamFlags =
                (param.flags & tlb::kParamOut) ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
        }
        fn.desc.memid = m.dispid;
        fn.desc.lprgscode = nullptr;
        fn.desc.lprgelemdescParam = n ? fn.params.data() : nullptr;
        fn.desc.funckind = dual ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        fn.desc.invkind = INVOKE_FUNC;
        fn.desc.callconv = CC_CDECL;
        fn.desc.cParams = static_cast<SHORT>(n);
        fn.desc.cParamsOpt = 0;
        // FUNCDESC wants a byte offset into the vtable, not a slot number: with 8-byte pointers,
        // slot 7 gives 56.
        fn.desc.oVft = static_cast<SHORT>(m.slot * sizeof(void*));
        fn.desc.cScodes = 0;
        fn.desc.elemdescFunc.tdesc.vt = VT_HRESULT;
        fn.desc.elemdescFunc.tdesc.lptdesc = nullptr;
        fn.desc.wFuncFlags = 0;
    }
}

// For MEMBERID_NIL gives the type's own name, otherwise the method's name followed by its
// parameter names in declared order. The caller owns the returned strings.
HRESULT TypeDescription::GetNames(MEMBERID memid, BSTR* names, unsigned int maxNames,
                                  unsigned int* count) noexcept {
    if (!names || !count) return E_POINTER;
    *count = 0;
    try {
        std::vector<const std::string*> list;
        if (memid == MEMBERID_NIL) {
            list.push_back(&Name());
        } else {
            const tlb::Method* m = FindMethod(memid);
            if (!m) return TYPE_E_ELEMENTNOTFOUND;
            list.push_back(&m->name);
            for (const tlb::Param& p : m->params) list.push_back(&p.name);
        }
        unsigned k = 0;
        // Stops at the shorter of the list and the caller's array. A method with 3 parameters has
        // 4 names, so with room for 2 the caller gets the method and its first parameter, and
        // count is 2.
        for (; k < list.size() && k < maxNames; ++k) {
            names[k] = MakeBstr(*list[k]);
            // A string that cannot be made undoes the ones before it; count is still 0, so the
            // caller has nothing to free.
            if (!names[k]) {
                while (k > 0) SysFreeString(names[--k]);
                return E_OUTOFMEMORY;
            }
        }
        *count = k;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The reference handed out is simply the interface's index in the library, which GetRefTypeInfo
// turns back into a type info. Only coclasses have entries, so an interface fails for every index.
HRESULT TypeDescription::GetRefTypeOfImplType(unsigned int index, HREFTYPE* ref) noexcept {
    if (!ref) return E_POINTER;
    if (index >= implTypes_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = static_cast<HREFTYPE>(implTypes_[index]);
    return S_OK;
}

// Every listed interface is a default one, because only the default interface and the default
// source are kept. The source flag tells the two apart.
HRESULT TypeDescription::GetImplTypeFlags(unsigned int index, int* flags) noexcept {
    if (!flags) return E_POINTER;
    if (index >= implTypes_.size()) return TYPE_E_ELEMENTNOTFOUND;
    const bool source = coclass_ && implTypes_[index] == coclass_->defaultSource;
    *flags = IMPLTYPEFLAG_FDEFAULT | (source ? IMPLTYPEFLAG_FSOURCE : 0);
    return S_OK;
}

// names[0] is the method and the names after it are its parameters. A method resolves to its
// dispid, a parameter to its position counted from 0 in declared order.
HRESULT TypeDescription::GetIDsOfNames(LPOLESTR* names, unsigned int count,
                                       MEMBERID* ids) noexcept {
    if (!names || !ids) return E_INVALIDARG;
    if (count == 0) return E_INVALIDARG;
    try {
        // Every id is preset, so any name left unresolved reads as DISPID_UNKNOWN on each later
        // return.
        for (unsigned i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        const std::string member = Utf16ToUtf8(names[0]);
        const tlb::Method* found = nullptr;
        if (interface_)
            for (const tlb::Method& m : interface_->methods)
                if (tlb::NamesEqual(m.name, member)) found = &m;
        if (!found) return DISP_E_UNKNOWNNAME;
        ids[0] = found->dispid;
        HRESULT hr = S_OK;
        // One unknown parameter does not stop the search. The remaining names are still resolved
        // and the call reports DISP_E_UNKNOWNNAME at the end, so the caller can see from the ids
        // which names failed.
        for (unsigned i = 1; i < count; ++i) {
            const std::string param = names[i] ? Utf16ToUtf8(names[i]) : std::string();
            for (std::size_t p = 0; p < found->params.size(); ++p)
                if (tlb::NamesEqual(found->params[p].name, param)) ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Finds the method by id and leaves argument coercion and the call itself to tlb::InvokeMethod.
// The returned HRESULT is the method's own result if the call was made, or a dispatch error if the
// arguments did not fit.
HRESULT TypeDescription::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, unsigned int* argErr) noexcept {
    // Cleared before any check, so the caller can always clear it again, even after a failure.
    // Nothing else is stored in it: values come back through out-parameters.
    if (result) VariantInit(result);
    // The call goes through a vtable slot, which only a dual interface has for its methods.
    // Coclasses and pure dispatch interfaces are turned away before the instance is touched.
    if (!interface_ || interface_->kind != InterfaceKind::Dual) return TYPE_E_INVALIDSTATE;
    const tlb::Method* m = FindMethod(memid);
    // Methods are all described as INVOKE_FUNC, so a request without DISPATCH_METHOD, such as a
    // plain property get, finds no member.
    if (!m || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    return tlb::InvokeMethod(*m, instance, params, argErr);
}

HRESULT TypeDescription::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                          BSTR* helpFile) noexcept {
    if (memid == MEMBERID_NIL)
        return TypeLibrary::Document(Name(), Help(), name, doc, helpContext, helpFile);
    const tlb::Method* m = FindMethod(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    return TypeLibrary::Document(m->name, m->help, name, doc, helpContext, helpFile);
}

HRESULT TypeDescription::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept {
    if (!info) return E_POINTER;
    *info = nullptr;
    // Only interfaces can be referred to. A number that falls among the coclasses is refused,
    // although GetTypeInfo would accept it as an index.
    if (ref >= lib_->Data().interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    return lib_->GetTypeInfo(ref, info);
}

HRESULT TypeDescription::GetContainingTypeLib(ITypeLib** lib, unsigned int* index) noexcept {
    if (!lib) return E_POINTER;
    // The caller gets its own reference to the library and must release it. index is optional.
    lib_->AddRef();
    *lib = lib_;
    if (index) *index = index_;
    return S_OK;
}

// Reads a regular file of bounded size in full. Every path after the open reaches the close at the
// end, so errors are kept in hr instead of being returned at once.
HRESULT ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TYPE_E_CANTLOADLIBRARY;
    struct stat st {};
    HRESULT hr = S_OK;
    // Checked on the open descriptor, so the answer is about the very file that is read.
    // Directories, pipes and devices are refused, as their size says nothing about how much can be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        hr = TYPE_E_CANTLOADLIBRARY;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxTypeLibBytes) {
        hr = TYPE_E_INVDATAREAD;
    } else {
        try {
            out->resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            // read may deliver less than was asked for, so it is repeated until the buffer is
            // full. An interrupted call is tried again; an error or an early end of file leaves
            // the loop.
            while (got < out->size()) {
                const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // Catches a file that became shorter after fstat as well as a read error, so a partly
            // filled buffer is not reported as success.
            if (got != out->size()) hr = TYPE_E_CANTLOADLIBRARY;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    ::close(fd);
    return hr;
}

bool IsElf(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' &&
           bytes[3] == 'F';
}

// The TYPELIB resource 1 of a module. The module is opened for the look-up only; the library
// keeps its own copy of what it read.
HRESULT LoadModuleTypeLib(const std::string& path, ITypeLib** lib) {
    // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
    // later.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    const ResourceTable* table = ModuleResourceTable(module);
    const ResourceBytes bytes = table ? FindResourceIn(*table, kResTypeLib, 1) : ResourceBytes{};
    // The bytes are the module's own resource data, so they must be parsed before dlclose, which
    // may unmap them. A module without the resource has null data and counts as not loadable.
    const HRESULT hr = bytes.data() ? LoadTypeLibFromBytes(bytes, lib) : TYPE_E_CANTLOADLIBRARY;
    ::dlclose(module);
    return hr;
}

// Lower case, without prefix or leading zeros: 10 gives "a" and 0x409 gives "409". Version and
// locale keys are both built with it, so writing and looking up agree.
std::string Hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Gives null for a value outside the known kinds, which UnRegisterTypeLib reports as an invalid
// argument.
const char* PlatformKey(SYSKIND kind) {
    switch (kind) {
        case SYS_WIN16: return "win16";
        case SYS_WIN32: return "win32";
        case SYS_MAC: return "mac";
        case SYS_WIN64: return "win64";
        case SYS_LINUX64: return kPlatformKey;
    }
    return nullptr;
}

// "1.0" -> (1, 0); versions are written in hexadecimal.
bool ParseVersion(std::string_view text, unsigned* major, unsigned* minor) {
    const std::size_t dot = text.find('.');
    // Needs at least one character on each side of the first dot: "1." has its dot at 1 and size
    // 2, so 1 + 1 >= 2 and it is refused. In "1.2.3" the second part is "2.3", whose dot is not a
    // hex digit, so it fails below.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return false;
    auto num = [](std::string_view s, unsigned* v) {
        // Four hex digits give at most 0xffff, so a parsed number always fits the WORD used for
        // versions.
        if (s.size() > 4) return false;
        *v = 0;
        for (char c : s) {
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                return false;
            *v = *v * 16 + d;
        }
        return true;
    };
    // major may already be written when minor turns out to be malformed, so the outputs mean
    // something only if the result is true.
    return num(text.substr(0, dot), major) && num(text.substr(dot + 1), minor);
}

}  // namespace

// Parses the bytes into a Library and wraps it in a new object, whose first reference goes to the
// caller. *lib stays null on every failure. Exceptions become HRESULTs here because the function
// is noexcept.
HRESULT LoadTypeLibFromBytes(std::span<const std::uint8_t> bytes, ITypeLib** lib) noexcept {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    try {
        tlb::Library data;
        RETURN_IF_NONZERO(tlb::Parse(bytes, &data));
        auto* object = new TypeLibrary(std::move(data));
        object->AddRef();
        *lib = object;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// The key of one version of a library; for version 1.10 it ends in "1.a", since both parts are
// written in hexadecimal.
std::string TypeLibKey(const GUID& libid, WORD major, WORD minor) {
    return "TypeLib\\" + registry::GuidText(libid) + "\\" + Hex(major) + "." + Hex(minor);
}

HRESULT RegisterModuleTypeLib(std::span<const std::uint8_t> bytes, const void* moduleAddress,
                              REFGUID libid, LCID locale, bool registering) noexcept {
    if (!registering) {
        const HRESULT hr = ::UnRegisterTypeLib(libid, 1, 0, locale, SYS_LINUX64);
        // A library that is not registered is already in the wanted state, so unregistering twice
        // succeeds.
        return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
    }
    try {
        std::string path;
        // Registers the file that contains moduleAddress. That path is what gets stored, and
        // LoadRegTypeLib later reads the library out of the module again.
        RETURN_IF_FAILED(ModuleFilePath(moduleAddress, &path));
        if (bytes.data() == nullptr) return TYPE_E_CANTLOADLIBRARY;
        ComPtr<ITypeLib> lib;
        // The bytes are parsed into a real library first, so data that does not parse is never
        // registered.
        RETURN_IF_FAILED(LoadTypeLibFromBytes(bytes, lib.put()));
        const std::u16string widePath = Utf8ToUtf16(path);
        return ::RegisterTypeLib(lib.get(), widePath.c_str(), nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace com

using namespace com;

// Accepts a module that carries a library as a resource, or a bare type library file. Relative
// paths are opened as given, against the current directory.
extern "C" HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    if (!path) return E_INVALIDARG;
    try {
        // A module is recognised by its first bytes and loaded as a module, whatever its size;
        // only a type-library file is read whole (and bounded).
        std::vector<std::uint8_t> magic(4);
        const std::string file = Utf16ToUtf8(path);
        if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            // Fewer than 4 bytes cannot be a module. Such a file, or one that could not be opened,
            // goes on to ReadWholeFile, which settles the error code.
            const bool got = ::read(fd, magic.data(), magic.size()) == 4;
            ::close(fd);
            if (got && IsElf(magic)) return LoadModuleTypeLib(file, lib);
        }
        std::vector<std::uint8_t> bytes;
        const HRESULT hr = ReadWholeFile(file, &bytes);
        if (hr != S_OK) return hr;
        // Asked again on the full contents, for the case where the first look did not get its 4
        // bytes.
        if (IsElf(bytes)) return LoadModuleTypeLib(file, lib);
        return LoadTypeLibFromBytes(bytes, lib);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Picks a registered version, finds its path for the locale and platform, loads the file and then
// checks that it really holds the library asked for.
extern "C" HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                  ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    try {
        registry::Tree tree;
        if (registry::Load(&tree) != S_OK) return TYPE_E_REGISTRYACCESS;
        const registry::Key* versions = tree.root.Find("TypeLib\\" + registry::GuidText(libid));
        if (!versions) return TYPE_E_LIBNOTREGISTERED;
        // The highest minor version of this major that is at least the one asked for.
        const registry::Key* best = nullptr;
        unsigned bestMinor = 0;
        for (const std::string& name : versions->SubkeyNames()) {
            unsigned ma, mi;
            // Subkeys that do not parse as a version are skipped. With 1.0, 1.2, 1.a and 2.0
            // registered, a request for 1.1 takes 1.a: minors compare as numbers, so a is 10 and
            // beats 2, and 2.0 has the wrong major.
            if (!ParseVersion(name, &ma, &mi) || ma != major || mi < minor) continue;
            if (!best || mi > bestMinor) {
                best = versions->Find(name);
                bestMinor = mi;
            }
        }
        if (!best) return TYPE_E_LIBNOTREGISTERED;
        // The requested locale is tried first and the neutral locale 0 second: for 0x409 that is
        // "409\linux64", then "0\linux64". Only the version chosen above is searched; a lower
        // minor version is not tried if this one has no path.
        const registry::Key* entry = best->Find(Hex(lcid) + "\\" + kPlatformKey);
        if (!entry) entry = best->Find(std::string("0\\") + kPlatformKey);
        if (!entry || !entry->defaultValue || entry->defaultValue->empty())
            return TYPE_E_LIBNOTREGISTERED;
        const std::u16string path = Utf8ToUtf16(*entry->defaultValue);
        ITypeLib* loaded = nullptr;
        const HRESULT hr = LoadTypeLib(path.c_str(), &loaded);
        if (hr != S_OK) return hr;
        TLIBATTR* attr = nullptr;
        loaded->GetLibAttr(&attr);
        // The minor version is not compared, since a higher one than requested may have been
        // chosen on purpose.
        const bool same = attr->guid == libid && attr->wMajorVerNum == major;
        loaded->ReleaseTLibAttr(attr);
        if (!same) {
            // Gives back the reference from LoadTypeLib. *lib is still null at this point, because
            // it is set only after the check has passed.
            loaded->Release();
            return TYPE_E_CANTLOADLIBRARY;  // the registered path holds another library
        }
        *lib = loaded;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Gathers everything it needs from the library first and edits the registry last, so a library
// that cannot be queried leaves the registry untouched. It works for any ITypeLib, not just the
// ones created here.
extern "C" HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (!lib || !fullPath) return E_INVALIDARG;
    try {
        TLIBATTR* attr = nullptr;
        RETURN_IF_NONZERO(lib->GetLibAttr(&attr));
        // Copied because the attributes belong to the library and may not be used after
        // ReleaseTLibAttr.
        const TLIBATTR a = *attr;
        lib->ReleaseTLibAttr(attr);
        BSTR nameB = nullptr, helpB = nullptr;
        RETURN_IF_NONZERO(lib->GetDocumentation(-1, &nameB, &helpB, nullptr, nullptr));
        const std::string help = Utf16ToUtf8(helpB);
        SysFreeString(nameB);
        SysFreeString(helpB);
        const std::string path = Utf16ToUtf8(fullPath);
        std::string dir = helpDir ? Utf16ToUtf8(helpDir) : std::string();
        // Without a help directory, the directory of the library file is taken: "/opt/a/x.tlb"
        // gives "/opt/a", "/x.tlb" gives "/" because the slash at 0 still keeps one character, and
        // "x.tlb" gives ".".
        if (!helpDir) {
            const std::size_t slash = path.rfind('/');
            dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
        }

        // The interfaces this library defines; a library of our own tells which it repeats.
        struct Entry {
            GUID iid;
            std::string name;
        };
        std::vector<Entry> interfaces;
        TypeLibrary* ours = nullptr;
        // Only a library created by this file knows the IID. Its data marks imported interfaces,
        // which are left out so that registering does not claim them from the library that defines
        // them.
        if (lib->QueryInterface(IID_LoadedTypeLibrary, reinterpret_cast<void**>(&ours)) == S_OK) {
            for (const tlb::Interface& itf : ours->Data().interfaces)
                if (!itf.imported) interfaces.push_back({itf.iid, itf.name});
            ours->Release();
        } else {
            // Another implementation offers only the public interface, which does not tell
            // imported types apart, so every interface and dispatch type is listed. A type that
            // cannot be read is skipped and does not fail the registration.
            for (unsigned i = 0; i < lib->GetTypeInfoCount(); ++i) {
                TYPEKIND kind;
                if (lib->GetTypeInfoType(i, &kind) != S_OK) continue;
                if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
                ITypeInfo* info = nullptr;
                if (lib->GetTypeInfo(i, &info) != S_OK) continue;
                TYPEATTR* ta = nullptr;
                BSTR n = nullptr;
                if (info->GetTypeAttr(&ta) == S_OK &&
                    info->GetDocumentation(MEMBERID_NIL, &n, nullptr, nullptr, nullptr) == S_OK)
                    interfaces.push_back({ta->guid, Utf16ToUtf8(n)});
                // The attributes may have been obtained even if the name was not, so they are
                // released on their own condition, and before the type info they belong to.
                if (ta) info->ReleaseTypeAttr(ta);
                SysFreeString(n);
                info->Release();
            }
        }

        const std::string libText = registry::GuidText(a.guid);
        const std::string versionText = Hex(a.wMajorVerNum) + "." + Hex(a.wMinorVerNum);
        const std::string key = TypeLibKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
        // All keys are written in one edit, and the first value that cannot be set ends it with
        // that error.
        return registry::Edit([&](registry::Tree& t) -> HRESULT {
            RETURN_IF_NONZERO(t.SetValue(key, "", help));
            RETURN_IF_NONZERO(t.SetValue(key + "\\FLAGS", "", "0"));
            RETURN_IF_NONZERO(t.SetValue(key + "\\HELPDIR", "", dir));
            // The path is stored under locale 0 whatever the library's own locale is. That is the
            // entry LoadRegTypeLib falls back to, so the library is found for any requested
            // locale.
            RETURN_IF_NONZERO(t.SetValue(key + "\\0\\" + kPlatformKey, "", path));
            for (const Entry& e : interfaces) {
                const std::string ik = "Interface\\" + registry::GuidText(e.iid);
                // Each interface names the library and version that describe it. A later
                // registration of the same IID overwrites both, which is why unregistering checks
                // the owner before it removes such a key.
                RETURN_IF_NONZERO(t.SetValue(ik, "", e.name));
                RETURN_IF_NONZERO(t.SetValue(ik + "\\TypeLib", "", libText));
                RETURN_IF_NONZERO(t.SetValue(ik + "\\TypeLib", "Version", versionText));
            }
            return S_OK;
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Removes one platform entry and then works upwards, deleting each parent only once it has become
// empty. The version must match exactly; unlike loading, no higher minor version is accepted.
extern "C" HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                     SYSKIND syskind) {
    const char* platform = PlatformKey(syskind);
    if (!platform) return E_INVALIDARG;
    try {
        const std::string libText = registry::GuidText(libid);
        const std::string libKey = "TypeLib\\" + libText;
        const std::string key = TypeLibKey(libid, major, minor);
        return registry::Edit([&](registry::Tree& t) -> HRESULT {
            registry::Key* version = t.root.Find(key);
            if (!version) return TYPE_E_LIBNOTREGISTERED;
            std::string locale = Hex(lcid);
            // Follows the same fallback as LoadRegTypeLib: if the locale has no entry for this
            // platform, the neutral one is removed. A request for 0x409 thus also undoes what
            // RegisterTypeLib wrote under 0.
            if (!version->Find(locale + "\\" + platform)) locale = "0";
            registry::Key* localeKey = version->Find(locale);
            if (!localeKey || !localeKey->DeleteTree(platform)) return TYPE_E_LIBNOTREGISTERED;
            // The locale key stays while another platform is still registered under it. It then
            // also counts as a remaining locale in the loop below, and the call ends there with
            // success, leaving version and interface keys in place.
            if (!localeKey->HasSubkeys()) version->DeleteTree(locale);
            // The version goes when no locale of it is left registered.
            for (const std::string& sub : version->SubkeyNames())
                if (!tlb::NamesEqual(sub, "FLAGS") && !tlb::NamesEqual(sub, "HELPDIR")) return S_OK;
            // Only FLAGS and HELPDIR can be left under the version here, and they go with it. The
            // library key and the TypeLib root follow if nothing else is registered below them.
            t.root.DeleteTree(key);
            if (registry::Key* versions = t.root.Find(libKey); versions && !versions->HasSubkeys())
                t.root.DeleteTree(libKey);
            if (registry::Key* libs = t.root.Find("TypeLib"); libs && !libs->HasSubkeys())
                t.root.DeleteTree("TypeLib");
            // Interface keys that still name this library (another library may have taken one
            // over since).
            if (registry::Key* all = t.root.Find("Interface")) {
                for (const std::string& name : all->SubkeyNames()) {
                    // An interface is removed only if its TypeLib value parses as a GUID and
                    // equals this LIBID. Keys without that value, or with one that does not parse,
                    // are left alone.
                    const registry::Key* tl = all->Find(name + "\\TypeLib");
                    GUID owner{};
                    if (tl && tl->defaultValue &&
                        registry::ParseGuidText(*tl->defaultValue, &owner) && owner == libid)
                        all->DeleteTree(name);
                }
                if (!all->HasSubkeys()) t.root.DeleteTree("Interface");
            }
            return S_OK;
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
