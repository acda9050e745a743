"""Writes the C++ declarations of one interface description: IIDs, CLSIDs, the LIBID and the
interfaces with their methods in slot order, the DISPID of every method and event, who owns
what each out-parameter hands back, and for each interface a ZM_DECL_<Interface>() macro
declaring all its methods with `override`, for the body of a class that defines them."""

import sys

import idl


def guid_init(text):
    d1, d2, d3, d4 = idl.guid_parts(text)
    return "{0x%08X, 0x%04X, 0x%04X, {%s}}" % (d1, d2, d3, ", ".join("0x%02X" % b for b in d4))


def ownership(p):
    """What the caller does with what an out-parameter hands back; None when it owns nothing."""
    if not p.out:
        return None
    if p.base == "BSTR" and p.pointers == 1:
        return (f"*{p.name}: a new zero-terminated UTF-16 string the callee allocates with "
                f"CoTaskMemAlloc (no length prefix: not a counted BSTR); the caller frees it "
                f"with CoTaskMemFree, never SysFreeString.")
    if p.base in ("IUnknown", "IDispatch") and p.pointers == 2:
        return f"*{p.name}: a new reference; the caller releases it."
    if p.memory == "taskmem":
        return (f"*{p.name}: a block the callee allocates with CoTaskMemAlloc; the caller frees "
                f"it with CoTaskMemFree.")
    if p.memory == "borrowed":
        return (f"*{p.name}: memory the object keeps; valid while the caller holds the object "
                f"and until its content is replaced. The caller never frees it.")
    return None


def public_name(itf_name):
    """_IMediaObjectEvents -> IMediaObjectEvents: the stem of the DISPID names."""
    return itf_name.lstrip("_")


def signature(m):
    return ", ".join(f"{p.cpp} {p.name}" for p in m.params)


def main(src, out, includes):
    lib = idl.parse(src)
    w = []
    w.append(f"// Generated from {src.split('/')[-1]}; edit the description, not this file.")
    w.append("//")
    w.append("// Every method returns S_OK or a failure code. Out-parameters come last; a caller")
    w.append("// initialises them before the call, since some methods succeed without writing one.")
    w.append("// What an out-parameter hands back belongs to the caller unless its comment says")
    w.append("// otherwise. DISPID_<Interface>_<Method> is the dispatch identifier of a method, and")
    w.append("// of an event the number a sink's IDispatch::Invoke receives (arguments last first).")
    w.append("#pragma once\n")
    w.append('#include "runtime/Com.h"')
    for inc in includes:
        w.append(f'#include "{inc}"')
    w.append("")
    w.append(f"inline constexpr GUID LIBID_{lib.name} = {guid_init(lib.uuid)};")
    w.append("")
    for itf in lib.interfaces:
        if itf.imported_from:
            continue   # declared by the library it comes from
        w.append(f"inline constexpr IID IID_{itf.name} = {guid_init(itf.uuid)};")
        if itf.kind == "dispinterface":
            if itf.methods:
                w.append(f"// The events of {itf.name}, sent through IDispatch::Invoke:")
                for m in itf.methods:
                    w.append(f"//   {m.dispid} {m.name}({signature(m)})")
            w.append(f"struct {itf.name} : IDispatch {{}};")
        else:
            w.append(f"struct {itf.name} : IDispatch {{")
            for m in itf.methods:
                for p in m.params:
                    note = ownership(p)
                    if note:
                        w.append(f"    // {note}")
                w.append(f"    virtual HRESULT {m.name}({signature(m)}) noexcept = 0;")
            w.append("};")
            decl = [f"#define ZM_DECL_{itf.name}()"]
            for m in itf.methods:
                decl.append(f"    HRESULT {m.name}({signature(m)}) noexcept override;")
            w.append(" \\\n".join(decl))
        for m in itf.methods:
            w.append(f"inline constexpr DISPID DISPID_{public_name(itf.name)}_{m.name} = {m.dispid};")
        libid = "nullptr" if itf.kind == "dispinterface" else f"&LIBID_{lib.name}"
        w.append(f"template <> struct com::InterfaceInfo<{itf.name}> {{")
        w.append(f"    static constexpr const IID& iid = IID_{itf.name};")
        w.append(f"    static constexpr const GUID* libid = {libid};")
        w.append(f"    static constexpr bool dual = {'false' if itf.kind == 'dispinterface' else 'true'};")
        w.append("};\n")
    for co in lib.coclasses:
        w.append(f"inline constexpr CLSID CLSID_{co.name} = {guid_init(co.uuid)};")
        # A class whose description spells it in lower case is also named as the others are.
        capital = co.name[:1].upper() + co.name[1:]
        if capital != co.name:
            w.append(f"inline constexpr const CLSID& CLSID_{capital} = CLSID_{co.name};")
        if co.impl:  # a class the module creates: the ProgID its registration writes
            w.append(f'inline constexpr OLECHAR PROGID_{capital}[] = u"{co.progid}.1";')
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(w) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
