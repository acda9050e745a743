"""Writes the C++ declarations of one interface description: IIDs, CLSIDs, the LIBID and the
interfaces with their methods in slot order, and for each interface a ZM_DECL_<Interface>()
macro declaring all its methods with `override`, for the body of a class that defines them."""

import sys

import idl


def guid_init(text):
    d1, d2, d3, d4 = idl.guid_parts(text)
    return "{0x%08X, 0x%04X, 0x%04X, {%s}}" % (d1, d2, d3, ", ".join("0x%02X" % b for b in d4))


def main(src, out, includes):
    lib = idl.parse(src)
    w = []
    w.append(f"// Generated from {src.split('/')[-1]}; edit the description, not this file.")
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
            w.append(f"struct {itf.name} : IDispatch {{}};")
        else:
            w.append(f"struct {itf.name} : IDispatch {{")
            for m in itf.methods:
                args = ", ".join(f"{p.cpp} {p.name}" for p in m.params)
                w.append(f"    virtual HRESULT {m.name}({args}) noexcept = 0;")
            w.append("};")
            decl = [f"#define ZM_DECL_{itf.name}()"]
            for m in itf.methods:
                args = ", ".join(f"{p.cpp} {p.name}" for p in m.params)
                decl.append(f"    HRESULT {m.name}({args}) noexcept override;")
            w.append(" \\\n".join(decl))
        libid = "nullptr" if itf.kind == "dispinterface" else f"&LIBID_{lib.name}"
        w.append(f"template <> struct com::InterfaceInfo<{itf.name}> {{")
        w.append(f"    static constexpr const IID& iid = IID_{itf.name};")
        w.append(f"    static constexpr const GUID* libid = {libid};")
        w.append(f"    static constexpr bool dual = {'false' if itf.kind == 'dispinterface' else 'true'};")
        w.append("};\n")
    for co in lib.coclasses:
        w.append(f"inline constexpr CLSID CLSID_{co.name} = {guid_init(co.uuid)};")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(w) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
