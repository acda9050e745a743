"""Reads the interface description files: one library per file, its interfaces (dual, derived
from IDispatch, methods in slot order with DISPIDs), event dispinterfaces and coclasses.
Everything generated from a description (C++ declarations, the type library file) is produced
from the model this module builds, so slot order and DISPIDs cannot drift apart."""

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

    @property
    def cpp(self):
        return CPP_NAMES.get(self.base, self.base) + "*" * self.pointers


@dataclass
class Method:
    name: str
    dispid: int
    params: list
    helpstring: str


@dataclass
class Interface:
    name: str
    uuid: str
    kind: str                  # "interface" (dual) or "dispinterface"
    methods: list = field(default_factory=list)
    helpstring: str = ""
    imported_from: str = ""    # library file this one was imported from, if any


@dataclass
class Coclass:
    name: str
    uuid: str
    helpstring: str
    default: str
    source: str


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
_PARAM = re.compile(r'^(\[out\]\s*)?(\w+)\s*(\**)\s*(\w+)$')


def _attrs(text):
    out = {}
    for k, v in _ATTR.findall(text):
        out[k] = v.strip('"')
    return out


def parse(path, _cache=None):
    cache = {} if _cache is None else _cache
    path = os.path.abspath(path)
    if path in cache:
        return cache[path]
    lib = None
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for no, raw in enumerate(lines, 1):
        line = raw.split("//")[0].strip()
        if not line:
            continue
        where = f"{path}:{no}"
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
                                            src.helpstring, imported_from=other.name))
        elif line.startswith(("interface ", "dispinterface ")):
            kind, name = line.split()[0], line.split()[1]
            a = _attrs(line)
            current = Interface(name, a["uuid"], kind, helpstring=a.get("helpstring",
                                                                         name + " Interface"))
            lib.interfaces.append(current)
        elif line == "end":
            current = None
        elif line.startswith("coclass "):
            a = _attrs(line)
            name = line.split()[1]
            lib.coclasses.append(Coclass(name, a["uuid"], a.get("helpstring", name + " Class"),
                                         a.get("default", ""), a.get("source", "")))
        elif current is not None:
            m = _METHOD.match(line)
            if not m:
                raise SystemExit(f"{where}: bad method line")
            params = []
            for p in filter(None, (x.strip() for x in m.group(3).split(","))):
                pm = _PARAM.match(p)
                if not pm or pm.group(2) not in BASE_TYPES:
                    raise SystemExit(f"{where}: bad parameter '{p}'")
                params.append(Param(pm.group(4), pm.group(2), len(pm.group(3)), bool(pm.group(1))))
            current.methods.append(Method(m.group(2), int(m.group(1)), params,
                                          m.group(4) or "method " + m.group(2)))
        else:
            raise SystemExit(f"{where}: unexpected line")
    if lib is None:
        raise SystemExit(f"{path}: no library line")
    cache[path] = lib
    return lib
