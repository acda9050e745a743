// Type library files from arbitrary bytes: the loader gives a library or an error, and
// everything a loaded library describes can be read back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/ComPtr.h"
#include "runtime/TypeLib.h"

namespace {

// Turns the input bytes into a type library and, when the load succeeds, walks each type in it,
// reading its attributes, documentation, functions, parameter types and implemented interfaces. A
// failed load ends the run quietly. Once a library is given, a read that does not return S_OK
// aborts, so an inconsistency shows up as a crash.
void Walk(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    if (info->GetTypeAttr(&attr) != S_OK) std::abort();
    const unsigned funcs = attr->cFuncs;
    const unsigned impls = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    if (info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr) != S_OK) std::abort();
    SysFreeString(doc);
    for (unsigned f = 0; f < funcs; ++f) {
        FUNCDESC* desc = nullptr;
        if (info->GetFuncDesc(f, &desc) != S_OK) std::abort();
        BSTR names[300] = {};
        unsigned count = 0;
        if (info->GetNames(desc->memid, names, 300, &count) != S_OK) std::abort();
        // A method with two parameters must give three names: its own, then one per parameter.
        if (count != static_cast<unsigned>(desc->cParams) + 1) std::abort();
        MEMBERID ids[300];
        if (info->GetIDsOfNames(names, count, ids) != S_OK) std::abort();
        // names[0] is the method's own name, so its id must lead back to the same member.
        if (ids[0] != desc->memid) std::abort();
        for (unsigned i = 0; i < count; ++i) SysFreeString(names[i]);
        // Each VT_PTR level must lead to another description until a non-pointer type ends the
        // chain.
        for (SHORT p = 0; p < desc->cParams; ++p)
            for (const TYPEDESC* t = &desc->lprgelemdescParam[p].tdesc; t->vt == VT_PTR;
                 t = t->lptdesc)
                if (!t->lptdesc) std::abort();
        info->ReleaseFuncDesc(desc);
    }
    for (unsigned i = 0; i < impls; ++i) {
        HREFTYPE ref = 0;
        com::ComPtr<ITypeInfo> impl;
        if (info->GetRefTypeOfImplType(i, &ref) != S_OK ||
            info->GetRefTypeInfo(ref, impl.put()) != S_OK)
            std::abort();
    }
    SysFreeString(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    com::ComPtr<ITypeLib> lib;
    const HRESULT hr = com::LoadTypeLibFromBytes(std::span(data, size), lib.put());
    // A failed load must also leave the out-pointer null.
    if (hr != S_OK) {
        if (lib) std::abort();
        return 0;
    }
    for (unsigned i = 0; i < lib->GetTypeInfoCount(); ++i) {
        com::ComPtr<ITypeInfo> info;
        if (lib->GetTypeInfo(i, info.put()) != S_OK) std::abort();
        Walk(info.get());
    }
    return 0;
}
