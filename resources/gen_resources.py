"""Turns a resource list into a C++ source holding the bytes of every resource and the
module's lookup table.

Each line of the list is `TYPE ID PATH` (or `TYPE ID "text"` for a literal), or `include PATH`
for the lines of another list in its place (the build writes the lines of the registration
scripts so); a line starting with '#' is a comment line. ${NAME} in a path is replaced from the
-D NAME=VALUE arguments; relative paths are taken from the folder of the list that names them.
A missing input file is an error.

usage: gen_resources.py LIST OUT.cpp [-D NAME=VALUE]...
       gen_resources.py --inputs LIST [-D NAME=VALUE]...
           prints the input files, then the included lists, one a line"""

import os
import re
import sys

_VAR = re.compile(r"\$\{(\w+)\}")
_TYPE = re.compile(r"^[A-Z][A-Z0-9_]*$")


def fail(where, why):
    raise SystemExit(f"{where}: {why}")


def expand(text, variables, where):
    def repl(m):
        if m.group(1) not in variables:
            fail(where, f"unknown variable ${{{m.group(1)}}}")
        return variables[m.group(1)]

    return _VAR.sub(repl, text)


def read_list(path, variables, entries=None, seen=None, lists=None):
    """The entries of a list and of the lists it includes, in order; the included lists'
    paths are appended to lists."""
    entries = [] if entries is None else entries
    seen = set() if seen is None else seen
    lists = [] if lists is None else lists
    base = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            where = f"{path}:{no}"
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if parts[0] == "include":
                if len(parts) != 2:
                    fail(where, "expected include PATH")
                other = os.path.join(base, expand(parts[1], variables, where))
                if os.path.abspath(other) in (os.path.abspath(p) for p in [path] + lists):
                    fail(where, f"{other} included twice")
                if not os.path.isfile(other):
                    fail(where, f"included list {other} does not exist")
                lists.append(other)
                read_list(other, variables, entries, seen, lists)
                continue
            if len(parts) != 3:
                fail(where, "expected TYPE ID PATH")
            rtype, rid, rest = parts
            if not _TYPE.match(rtype):
                fail(where, f"bad resource type '{rtype}'")
            if not rid.isdigit() or not 0 < int(rid) < 65536:
                fail(where, f"bad resource id '{rid}'")
            if (rtype, int(rid)) in seen:
                fail(where, f"{rtype} {rid} listed twice")
            seen.add((rtype, int(rid)))
            if rest.startswith('"'):
                if not rest.endswith('"') or len(rest) < 2:
                    fail(where, "unterminated text")
                entries.append((rtype, int(rid), None, rest[1:-1].encode("utf-8")))
                continue
            file = expand(rest, variables, where)
            if not os.path.isabs(file):
                file = os.path.join(base, file)
            entries.append((rtype, int(rid), file, None))
    return entries


def emit(entries, list_path):
    out = [f"// Generated from {os.path.basename(list_path)} by gen_resources.py; do not edit.",
           '#include "runtime/Resources.h"', "", "namespace {", ""]
    table = []
    for n, (rtype, rid, file, data) in enumerate(entries):
        if data is None:
            if not os.path.isfile(file):
                fail(list_path, f"resource {rtype} {rid}: input {file} does not exist")
            with open(file, "rb") as f:
                data = f.read()
        # One extra zero byte, not counted in the size, so text resources read as C strings.
        body = ",".join(str(b) for b in data + b"\0")
        out.append(f"alignas(8) const unsigned char kData{n}[] = {{{body}}};")
        table.append(f'    {{"{rtype}", {rid}, kData{n}, {len(data)}}},')
    out += ["", "const com::ResourceEntry kEntries[] = {"] + table + ["};", "", "}  // namespace", "",
            'extern "C" {',
            "// Found by the module itself, and by others through dlsym on its handle.",
            "const com::ResourceTable ZmOwnResourceTable = "
            f"{{kEntries, {len(table)}}};",
            "__attribute__((visibility(\"default\"))) extern const com::ResourceTable ZmResourceTable;",
            "const com::ResourceTable ZmResourceTable = "
            f"{{kEntries, {len(table)}}};",
            "}", ""]
    return "\n".join(out)


def main():
    args = sys.argv[1:]
    variables = {}
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "-D":
            if i + 1 >= len(args) or "=" not in args[i + 1]:
                raise SystemExit(__doc__)
            k, v = args[i + 1].split("=", 1)
            variables[k] = v
            i += 2
        else:
            rest.append(args[i])
            i += 1
    if rest and rest[0] == "--inputs":
        if len(rest) != 2:
            raise SystemExit(__doc__)
        lists = []
        for _, _, file, _ in read_list(rest[1], variables, lists=lists):
            if file:
                print(file)
        for other in lists:
            print(other)
        return
    if len(rest) != 2:
        raise SystemExit(__doc__)
    text = emit(read_list(rest[0], variables), rest[0])
    old = open(rest[1], encoding="utf-8").read() if os.path.exists(rest[1]) else None
    if old != text:
        with open(rest[1], "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
