"""Reads the interface description files: one library per file, its interfaces (dual, derived
from IDispatch, methods in slot order with DISPIDs), event dispinterfaces and coclasses with
what registers and creates them. Everything generated from a description (C++ declarations,
the type library file, the registration scripts, the resource lines and the class catalogue)
is produced from the model this module builds, so slot order, DISPIDs, script numbers and
class identifiers cannot drift apart.

Documentation lines (`///`) before an interface, coclass or method line describe it, for the
API reference (scripts/apidoc); the other generators do not read them. In a method's lines,
`@param NAME text` describes a parameter and `@return CODE text` a result code the method can
return; a line that begins with neither continues the description, or the last @param or
@return line, and a `///` line of its own starts a new paragraph."""

import os
import re
from dataclasses import dataclass, field

# Parameter types: C++ spelling -> (variant type, pointer level handled by VT_BYREF/VT_PTR).
BASE_TYPES = {
    "int": "VT_INT", "long": "VT_I4", "short": "VT_I2", "float": "VT_R4", "double": "VT_R8",
    "BSTR": "VT_BSTR", "GUID": "VT_CLSID", "IUnknown": "VT_UNKNOWN", "IDispatch": "VT_DISPATCH",
    "void": "VT_VOID", "LONG_PTR": "VT_INT_PTR",
}
CPP_NAMES = {"long": "LONG", "short": "SHORT"}


@dataclass
class Param:
    name: str
    base: str          # e.g. "IUnknown", "double"
    pointers: int      # number of '*'
    out: bool
    # What an out-parameter that hands back memory points at: "taskmem", a block the callee
    # allocates with CoTaskMemAlloc and the caller frees; "borrowed", memory the object keeps.
    # Strings and interface pointers have one rule each (the header says it) and need none.
    memory: str = ""
    doc: str = ""

    @property
    def cpp(self):
        return CPP_NAMES.get(self.base, self.base) + "*" * self.pointers


@dataclass
class Method:
    name: str
    dispid: int
    params: list
    helpstring: str
    doc: str = ""                                  # paragraphs separated by blank lines
    returns: list = field(default_factory=list)    # (code name, text), in documented order


@dataclass
class Interface:
    name: str
    uuid: str
    kind: str                  # "interface" (dual) or "dispinterface"
    methods: list = field(default_factory=list)
    helpstring: str = ""
    imported_from: str = ""    # library file this one was imported from, if any
    doc: str = ""


@dataclass
class Coclass:
    name: str
    uuid: str
    helpstring: str
    default: str
    source: str
    script: int = 0             # resource number of its registration script; 0: none
    progid: str = ""            # stem of the two ProgID keys the script writes
    classprogid: str = ""       # stem the class key names back, when it differs from progid
    programmable: bool = False  # the class key gets an empty Programmable subkey
    impl: str = ""              # implementation class (qualified); empty: not in the catalogue
    header: str = ""            # the header that declares impl
    doc: str = ""

    @property
    def named_progid(self):
        return self.classprogid or self.progid


@dataclass
class Library:
    name: str
    uuid: str
    version: str
    lcid: int
    helpstring: str
    interfaces: list = field(default_factory=list)
    coclasses: list = field(default_factory=list)


def guid_parts(text):
    h = text.replace("-", "")
    d1, d2, d3 = int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16)
    d4 = [int(h[16 + 2 * i:18 + 2 * i], 16) for i in range(8)]
    return d1, d2, d3, d4


_ATTR = re.compile(r'(\w+)\(([^)]*)\)')
_METHOD = re.compile(r'^\[(\d+)\]\s+(\w+)\(([^)]*)\)\s*(?:helpstring\("([^"]*)"\))?\s*$')
_PARAM = re.compile(r'^(?:\[(out(?:\s*,\s*\w+)?)\]\s*)?(\w+)\s*(\**)\s*(\w+)$')
MEMORY_KINDS = ("taskmem", "borrowed")


def _attrs(text):
    out = {}
    for k, v in _ATTR.findall(text):
        out[k] = v.strip('"')
    return out


def _flags(text):
    """The bare words of a line after its keyword and name: `programmable`."""
    return set(_ATTR.sub(" ", text).split()[2:])


def _coclass(line, where):
    a = _attrs(line)
    name = line.split()[1]
    co = Coclass(name, a["uuid"], a.get("helpstring", name + " Class"), a.get("default", ""),
                 a.get("source", ""), progid=a.get("progid", ""),
                 classprogid=a.get("classprogid", ""), impl=a.get("impl", ""),
                 header=a.get("header", ""))
    flags = _flags(line)
    if flags - {"programmable"}:
        raise SystemExit(f"{where}: unknown flag {' '.join(sorted(flags - {'programmable'}))}")
    co.programmable = "programmable" in flags
    if "script" in a:
        if not a["script"].isdigit() or not 0 < int(a["script"]) < 65536:
            raise SystemExit(f"{where}: bad script number '{a['script']}'")
        co.script = int(a["script"])
        if not co.progid:
            raise SystemExit(f"{where}: a registration script needs a progid")
    elif co.progid or co.classprogid or co.programmable:
        raise SystemExit(f"{where}: registration attributes without a script number")
    if co.impl and not (co.header and co.script):
        raise SystemExit(f"{where}: a catalogue class needs a header and a script number")
    if co.header and not co.impl:
        raise SystemExit(f"{where}: header without impl")
    return co


def _logical_lines(lines):
    """(line number, text, documentation lines) of each line without its comment; the indented
    lines that follow a coclass line continue it. The `///` lines right before a line are its
    documentation; any other line in between (blank or a plain comment) drops them."""
    out = []
    docs = []
    for no, raw in enumerate(lines, 1):
        stripped = raw.strip()
        if stripped.startswith("///"):
            docs.append(stripped[3:].strip())
            continue
        line = raw.split("//")[0].strip()
        if not line:
            docs = []
            continue
        if raw[:1].isspace() and out and out[-1][1].startswith("coclass "):
            out[-1] = (out[-1][0], out[-1][1] + " " + line, out[-1][2] + docs)
        else:
            out.append((no, line, docs))
        docs = []
    return out


def _join(lines):
    """Documentation lines as text: lines joined by spaces, an empty line between paragraphs."""
    paragraphs, current = [], []
    for line in lines:
        if line:
            current.append(line)
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))
    return "\n\n".join(paragraphs)


def _method_doc(method, docs, where):
    """Fills a method's description, its parameters' and its result codes from its lines."""
    text, params, returns = [], {}, []
    target = text
    names = {p.name for p in method.params}
    for line in docs:
        m = re.match(r'@(param|return)\s+(\w+)\s*(.*)$', line)
        if m:
            kind, name, rest = m.groups()
            if kind == "param":
                if name not in names:
                    raise SystemExit(f"{where}: @param {name}: {method.name} has no such parameter")
                if name in params:
                    raise SystemExit(f"{where}: @param {name} given twice")
                target = params[name] = [rest]
            else:
                if name in (r[0] for r in returns):
                    raise SystemExit(f"{where}: @return {name} given twice")
                target = [rest]
                returns.append((name, target))
        elif line.startswith("@"):
            raise SystemExit(f"{where}: unknown documentation tag '{line.split()[0]}'")
        else:
            target.append(line)
    method.doc = _join(text)
    for p in method.params:
        p.doc = _join(params.get(p.name, []))
    method.returns = [(name, _join(lines)) for name, lines in returns]


def parse(path, _cache=None):
    cache = {} if _cache is None else _cache
    path = os.path.abspath(path)
    if path in cache:
        return cache[path]
    lib = None
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for no, line, docs in _logical_lines(lines):
        where = f"{path}:{no}"
        if docs and (line.startswith(("library ", "import ")) or line == "end"):
            raise SystemExit(f"{where}: documentation lines before a line they cannot describe")
        if line.startswith("library "):
            a = _attrs(line)
            lib = Library(line.split()[1], a["uuid"], a.get("version", "1.0"),
                          int(a.get("lcid", "0"), 0), a.get("helpstring", ""))
        elif line.startswith("import "):
            m = re.match(r'import (\w+) from (\S+)$', line)
            if not m:
                raise SystemExit(f"{where}: bad import")
            other = parse(os.path.join(os.path.dirname(path), m.group(2)), cache)
            found = [i for i in other.interfaces if i.name == m.group(1)]
            if not found:
                raise SystemExit(f"{where}: {m.group(1)} not in {m.group(2)}")
            src = found[0]
            lib.interfaces.append(Interface(src.name, src.uuid, src.kind, src.methods,
                                            src.helpstring, imported_from=other.name,
                                            doc=src.doc))
        elif line.startswith(("interface ", "dispinterface ")):
            kind, name = line.split()[0], line.split()[1]
            a = _attrs(line)
            current = Interface(name, a["uuid"], kind, helpstring=a.get("helpstring",
                                                                         name + " Interface"),
                                doc=_join(docs))
            lib.interfaces.append(current)
        elif line == "end":
            current = None
        elif line.startswith("coclass "):
            co = _coclass(line, where)
            co.doc = _join(docs)
            if co.script and co.script in (c.script for c in lib.coclasses):
                raise SystemExit(f"{where}: script number {co.script} used twice")
            lib.coclasses.append(co)
        elif current is not None:
            m = _METHOD.match(line)
            if not m:
                raise SystemExit(f"{where}: bad method line")
            params = []
            # Commas inside a parameter's [flags] do not separate parameters.
            for p in filter(None, (x.strip() for x in re.split(r",(?![^\[]*\])", m.group(3)))):
                pm = _PARAM.match(p)
                if not pm or pm.group(2) not in BASE_TYPES:
                    raise SystemExit(f"{where}: bad parameter '{p}'")
                flags = [f.strip() for f in (pm.group(1) or "").split(",") if f.strip()]
                memory = flags[1] if len(flags) > 1 else ""
                if memory and memory not in MEMORY_KINDS:
                    raise SystemExit(f"{where}: unknown parameter flag '{memory}'")
                param = Param(pm.group(4), pm.group(2), len(pm.group(3)), bool(flags), memory)
                if memory and not (param.out and param.base == "void" and param.pointers == 2):
                    raise SystemExit(f"{where}: '{memory}' is for a void** out-parameter only")
                if param.out and param.base == "void" and param.pointers == 2 and not memory:
                    raise SystemExit(f"{where}: '{p}' must say whose memory it is "
                                     f"([out, taskmem] or [out, borrowed])")
                params.append(param)
            method = Method(m.group(2), int(m.group(1)), params,
                            m.group(4) or "method " + m.group(2))
            _method_doc(method, docs, where)
            current.methods.append(method)
        else:
            raise SystemExit(f"{where}: unexpected line")
    if lib is None:
        raise SystemExit(f"{path}: no library line")
    cache[path] = lib
    return lib
