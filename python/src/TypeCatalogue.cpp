// Reading interface descriptions out of ITypeInfo, and the catalogue of registered libraries.
#include "python/src/TypeCatalogue.h"

#include <cstdio>

#include "runtime/ComPtr.h"
#include "runtime/Registry.h"
#include "runtime/Text.h"
#include "runtime/TypeLib.h"
#include "runtime/TypeLibFormat.h"

namespace zpy {

namespace {

// Turns COM type information into plain interface descriptions and keeps them in one process-wide
// list. The first lookup walks the registry's TypeLib key, loads the library versions it can, and
// hands their types to Describe, whose results are kept once per IID. Lookups by IID or name scan
// that list from the front. FromTypeInfo tries the list first and appends a new description only
// when the IID is missing.
constexpr LCID kLocale = 0x409;

// Takes ownership of b: the text is copied before the string is freed, so the caller must not use
// b afterwards.
std::string TakeBstr(BSTR b) {
    std::string s = com::Utf16ToUtf8(b);
    SysFreeString(b);
    return s;
}

const char* TypeName(VARTYPE vt, bool pointer) {
    if (pointer) return "void*";
    switch (vt) {
        case VT_I2: return "short";
        case VT_I4: return "long";
        case VT_INT: return "int";
        case VT_R4: return "float";
        case VT_R8: return "double";
        case VT_BSTR: return "BSTR";
        case VT_CLSID: return "GUID";
        case VT_UNKNOWN: return "IUnknown*";
        case VT_DISPATCH: return "IDispatch*";
        case VT_INT_PTR: return "LONG_PTR";
        default: return "?";
    }
}

// The description of one interface type; null when info is no interface.
std::shared_ptr<InterfaceDesc> Describe(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    if (info->GetTypeAttr(&attr) != S_OK || !attr) return nullptr;
    auto desc = std::make_shared<InterfaceDesc>();
    const TYPEKIND kind = attr->typekind;
    desc->iid = attr->guid;
    desc->dual = kind == TKIND_INTERFACE;
    const unsigned funcs = attr->cFuncs;
    // The kind, GUID and function count are copied out first because attr is invalid after this
    // call. Releasing ahead of the kind test keeps the early return from leaking it.
    info->ReleaseTypeAttr(attr);
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) return nullptr;
    BSTR name = nullptr;
    if (info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr) == S_OK)
        desc->name = TakeBstr(name);
    for (unsigned f = 0; f < funcs; ++f) {
        FUNCDESC* fd = nullptr;
        // A function that cannot be read is left out, so an index into methods need not match the
        // function's index in the type information.
        if (info->GetFuncDesc(f, &fd) != S_OK || !fd) continue;
        MethodDesc m;
        m.memid = fd->memid;
        const unsigned count = static_cast<unsigned>(fd->cParams);
        // GetNames puts the function's own name in slot 0 and the parameters after it, hence the
        // extra slot: names[2] belongs to params[1]. When got is smaller than count + 1, the
        // parameters left over get their argN names below.
        std::vector<BSTR> names(count + 1, nullptr);
        unsigned got = 0;
        info->GetNames(fd->memid, names.data(), count + 1, &got);
        m.params.resize(count);
        for (unsigned k = 0; k < got && k <= count; ++k) {
            std::string text = TakeBstr(names[k]);
            if (k == 0)
                m.name = std::move(text);
            else
                m.params[k - 1].name = std::move(text);
        }
        for (unsigned p = 0; p < count; ++p) {
            const ELEMDESC& e = fd->lprgelemdescParam[p];
            ParamDesc& pd = m.params[p];
            if (pd.name.empty()) pd.name = "arg" + std::to_string(p + 1);
            pd.out = (e.paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0;
            int levels = 0;
            const TYPEDESC* t = &e.tdesc;
            // Peels pointers down to the base type, counting them. An out void** has two levels;
            // one is taken off and the other makes pointer true. An out BSTR* ends with no levels
            // and type VT_BSTR.
            while (t->vt == VT_PTR && t->lptdesc) {
                t = t->lptdesc;
                ++levels;
            }
            if (pd.out) --levels;  // the out-parameter's own reference
            pd.type = t->vt;
            pd.pointer = t->vt == VT_VOID && levels > 0;
        }
        info->ReleaseFuncDesc(fd);
        desc->methods.push_back(std::move(m));
    }
    return desc;
}

}  // namespace

std::string GuidString(const GUID& guid) { return com::registry::GuidText(guid); }

// A parameter flagged both in and out has out set, so it is not counted here.
std::size_t MethodDesc::InCount() const {
    std::size_t n = 0;
    for (const ParamDesc& p : params) n += !p.out;
    return n;
}

std::string MethodDesc::Signature() const {
    std::string s = name + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) s += ", ";
        if (params[i].out) s += "out ";
        s += TypeName(params[i].type, params[i].pointer);
        s += " " + params[i].name;
    }
    return s + ")";
}

// The first match wins. The result points into methods, so it is valid only while the description
// lives.
const MethodDesc* InterfaceDesc::Find(std::string_view n) const {
    for (const MethodDesc& m : methods)
        if (com::tlb::NamesEqual(m.name, n)) return &m;
    return nullptr;
}

const MethodDesc* InterfaceDesc::FindId(DISPID memid) const {
    for (const MethodDesc& m : methods)
        if (m.memid == memid) return &m;
    return nullptr;
}

TypeCatalogue& TypeCatalogue::Get() {
    static auto* catalogue = new TypeCatalogue();  // lives as long as the objects using it
    return *catalogue;
}

// Reads nothing itself: the next lookup does the loading. Entries that FromTypeInfo added are
// dropped too.
void TypeCatalogue::Reload() {
    // Descriptions already handed out stay alive through their shared owners.
    interfaces_.clear();
    loaded_ = false;
}

void TypeCatalogue::LoadIfNeeded() {
    if (loaded_) return;
    // Set before the work, so a registry that fails to load leaves an empty list and is not read
    // again until Reload.
    loaded_ = true;
    com::registry::Tree tree;
    if (com::registry::Load(&tree) != S_OK) return;
    const com::registry::Key* libs = tree.root.Find("TypeLib");
    if (!libs) return;
    for (const std::string& libText : libs->SubkeyNames()) {
        GUID libid{};
        if (!com::registry::ParseGuidText(libText, &libid)) continue;
        const com::registry::Key* lib = libs->Find(libText);
        for (const std::string& version : lib->SubkeyNames()) {
            unsigned major = 0, minor = 0;
            if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) != 2) continue;
            com::ComPtr<ITypeLib> loaded;
            if (LoadRegTypeLib(libid, WORD(major), WORD(minor), kLocale, loaded.put()) != S_OK)
                continue;
            for (unsigned i = 0; i < loaded->GetTypeInfoCount(); ++i) {
                com::ComPtr<ITypeInfo> info;
                if (loaded->GetTypeInfo(i, info.put()) != S_OK) continue;
                auto desc = Describe(info.get());
                if (!desc) continue;
                bool known = false;
                // When two library versions describe the same IID, the description met first stays
                // and the later one is discarded.
                for (const auto& d : interfaces_) known = known || d->iid == desc->iid;
                if (!known) interfaces_.push_back(std::move(desc));
            }
        }
    }
}

// This is the live list, not a copy: Reload empties it and FromTypeInfo may grow it, so hold no
// iterators across either call.
const std::vector<std::shared_ptr<const InterfaceDesc>>& TypeCatalogue::Interfaces() {
    LoadIfNeeded();
    return interfaces_;
}

std::shared_ptr<const InterfaceDesc> TypeCatalogue::ByIid(REFIID iid) {
    for (const auto& d : Interfaces())
        if (d->iid == iid) return d;
    return nullptr;
}

std::shared_ptr<const InterfaceDesc> TypeCatalogue::ByName(std::string_view name) {
    for (const auto& d : Interfaces())
        if (com::tlb::NamesEqual(d->name, name)) return d;
    return nullptr;
}

std::shared_ptr<const InterfaceDesc> TypeCatalogue::FromTypeInfo(ITypeInfo* info) {
    if (!info) return nullptr;
    TYPEATTR* attr = nullptr;
    if (info->GetTypeAttr(&attr) != S_OK || !attr) return nullptr;
    const IID iid = attr->guid;
    info->ReleaseTypeAttr(attr);
    // ByIid also triggers the load, so the registered interfaces are already in the list before
    // anything is appended below.
    if (auto known = ByIid(iid)) return known;
    std::shared_ptr<const InterfaceDesc> desc = Describe(info);
    if (desc) interfaces_.push_back(desc);
    return desc;
}

}  // namespace zpy
