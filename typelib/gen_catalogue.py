"""Writes what registers and creates the classes of one interface description, from the
script number, ProgID and implementation class each coclass carries:

  the registration scripts, one per coclass with a script number (DIR/resources/N_Name.rgs);
  the resource lines that carry them, for a module's resource list to include;
  the catalogue rows: the coclasses with an implementation class, in description order.

The CLSIDs and the LIBID come from the description too, so a script cannot name a class
identifier other than the one the module answers to.

usage: gen_catalogue.py --configure IDL GEN_DIR
           writes GEN_DIR/<idl>_scripts.reslist (when changed) and prints, one a line,
           `source PATH` for every description file read and `script PATH` for every script
       gen_catalogue.py --build IDL GEN_DIR INTERFACE_HEADER CATALOGUE_HEADER
           writes the scripts and GEN_DIR/CATALOGUE_HEADER (each when changed)"""

import os
import sys

import idl

TEMPLATE = """HKCR
{{
\t{stem}.1 = s '{desc}'
\t{{
\t\tCLSID = s '{clsid}'
\t}}
\t{stem} = s '{desc}'
\t{{
\t\tCLSID = s '{clsid}'
\t\tCurVer = s '{named}.1'
\t}}
\tNoRemove CLSID
\t{{
\t\tForceRemove {clsid} = s '{desc}'
\t\t{{
\t\t\tProgID = s '{named}.1'
\t\t\tVersionIndependentProgID = s '{named}'
{programmable}\t\t\tInprocServer32 = s '%MODULE%'
\t\t\t{{
\t\t\t\tval ThreadingModel = s 'Apartment'
\t\t\t}}
\t\t\t'TypeLib' = s '{libid}'
\t\t}}
\t}}
}}
"""
PROGRAMMABLE = "\t\t\tForceRemove 'Programmable'\n"


def script_path(gen_dir, co):
    return os.path.join(gen_dir, "resources", f"{co.script}_{co.name}.rgs")


def script_text(lib, co):
    return TEMPLATE.format(stem=co.progid, named=co.named_progid, desc=co.helpstring,
                           clsid="{" + co.uuid.upper() + "}", libid="{" + lib.uuid.upper() + "}",
                           programmable=PROGRAMMABLE if co.programmable else "")


def scripted(lib):
    """The coclasses with a registration script, by script number (resource order)."""
    return sorted((c for c in lib.coclasses if c.script), key=lambda c: c.script)


def resource_lines(lib, src):
    out = [f"# Generated from {os.path.basename(src)}; edit the description, not this file.",
           "# The registration scripts of its classes, by resource number."]
    for co in scripted(lib):
        out.append(f"REGISTRY {co.script} ${{ZM_GEN_DIR}}/resources/{co.script}_{co.name}.rgs")
    return "\n".join(out) + "\n"


def catalogue_header(lib, src, interface_header):
    classes = [c for c in lib.coclasses if c.impl]
    w = [f"// Generated from {os.path.basename(src)}; edit the description, not this file.",
         f"// The classes of {lib.name} its module creates, in catalogue order (the order their",
         "// registration scripts run in): class identifier, script resource number, creator and",
         "// implementation class name, as rows of the table type the module declares.",
         "#pragma once", "", f'#include "{interface_header}"']
    w += [f'#include "{h}"' for h in sorted({c.header for c in classes})]
    w += ["", "template <class Row>", f"inline constexpr Row CATALOGUE_{lib.name}[] = {{"]
    for c in classes:
        w.append(f'    {{&CLSID_{c.name}, {c.script}, &{c.impl}::CreateInstance, '
                 f'"{c.impl.split("::")[-1]}"}},')
    w.append("};")
    return "\n".join(w) + "\n"


def write_if_changed(path, text):
    # Rewritten only when changed, so what is built from it is not rebuilt for nothing.
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
    if old != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main(args):
    if len(args) == 3 and args[0] == "--configure":
        src, gen_dir = args[1], args[2]
        cache = {}
        lib = idl.parse(src, cache)
        os.makedirs(gen_dir, exist_ok=True)
        name = os.path.splitext(os.path.basename(src))[0]
        if scripted(lib):
            if not any(c.impl for c in lib.coclasses):
                raise SystemExit(f"{src}: registration scripts but no class to create")
            write_if_changed(os.path.join(gen_dir, f"{name}_scripts.reslist"),
                             resource_lines(lib, src))
        for path in sorted(cache):
            print(f"source {path}")
        for co in scripted(lib):
            print(f"script {script_path(gen_dir, co)}")
    elif len(args) == 5 and args[0] == "--build":
        src, gen_dir, interface_header, catalogue = args[1:]
        lib = idl.parse(src)
        os.makedirs(os.path.join(gen_dir, "resources"), exist_ok=True)
        for co in scripted(lib):
            write_if_changed(script_path(gen_dir, co), script_text(lib, co))
        write_if_changed(os.path.join(gen_dir, catalogue),
                         catalogue_header(lib, src, interface_header))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
