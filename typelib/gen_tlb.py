"""Writes the type library file of one interface description, from the same model the C++
declarations are generated from.

File layout (little-endian; read back by runtime/TypeLib.cpp, which checks every count and
length against the bytes that remain):

  header   "ZMTL", u16 format version (1), u16 reserved (0), u32 size of the body that follows
  library  str name, guid LIBID, u16 major, u16 minor, u32 lcid, str help string
           u16 interface count, interfaces; u16 coclass count, coclasses
  interface str name, guid IID, u8 kind (1 dual, 2 dispinterface), u8 flags (1 imported),
           str help string, u16 method count, methods
  method   str name, i32 DISPID, u16 vtable slot (0 in a dispinterface), str help string,
           u8 parameter count, parameters
  param    str name, u16 base variant type, u8 pointer level, u8 flags (1 in, 2 out)
  coclass  str name, guid CLSID, str help string, i16 default interface index, i16 default
           source index (-1: none)
  str      u16 byte length, UTF-8 bytes;  guid  16 bytes in memory layout
"""

import struct
import sys

import idl

MAGIC = b"ZMTL"
FORMAT_VERSION = 1
FIRST_DUAL_SLOT = 7    # after IUnknown's three and IDispatch's four

VT_NUMBERS = {
    "VT_I2": 2, "VT_I4": 3, "VT_R4": 4, "VT_R8": 5, "VT_BSTR": 8, "VT_DISPATCH": 9,
    "VT_UNKNOWN": 13, "VT_INT": 22, "VT_VOID": 24, "VT_INT_PTR": 37, "VT_CLSID": 72,
}
KIND_DUAL, KIND_DISPATCH = 1, 2
FLAG_IMPORTED = 1
PARAM_IN, PARAM_OUT = 1, 2


def _str(text):
    data = text.encode("utf-8")
    if len(data) > 0xFFFF:
        raise SystemExit(f"string too long: {text[:40]}...")
    return struct.pack("<H", len(data)) + data


def _guid(text):
    d1, d2, d3, d4 = idl.guid_parts(text)
    return struct.pack("<IHH8B", d1, d2, d3, *d4)


def _method(m, slot):
    out = _str(m.name) + struct.pack("<iH", m.dispid, slot) + _str(m.helpstring)
    out += struct.pack("<B", len(m.params))
    for p in m.params:
        flags = PARAM_OUT if p.out else PARAM_IN
        out += _str(p.name) + struct.pack("<HBB", VT_NUMBERS[idl.BASE_TYPES[p.base]], p.pointers,
                                          flags)
    return out


def build(lib):
    major, minor = (int(x) for x in lib.version.split("."))
    body = _str(lib.name) + _guid(lib.uuid) + struct.pack("<HHI", major, minor, lib.lcid)
    body += _str(lib.helpstring)
    body += struct.pack("<H", len(lib.interfaces))
    index = {}
    for n, itf in enumerate(lib.interfaces):
        index[itf.name] = n
        dual = itf.kind != "dispinterface"
        seen = set()
        for m in itf.methods:
            if m.dispid in seen:
                raise SystemExit(f"{itf.name}: DISPID {m.dispid} used twice")
            seen.add(m.dispid)
        body += _str(itf.name) + _guid(itf.uuid)
        body += struct.pack("<BB", KIND_DUAL if dual else KIND_DISPATCH,
                            FLAG_IMPORTED if itf.imported_from else 0)
        body += _str(itf.helpstring) + struct.pack("<H", len(itf.methods))
        for slot, m in enumerate(itf.methods, FIRST_DUAL_SLOT):
            body += _method(m, slot if dual else 0)
    body += struct.pack("<H", len(lib.coclasses))
    for co in lib.coclasses:
        default = index[co.default] if co.default else -1
        source = index[co.source] if co.source else -1
        body += _str(co.name) + _guid(co.uuid) + _str(co.helpstring)
        body += struct.pack("<hh", default, source)
    return MAGIC + struct.pack("<HHI", FORMAT_VERSION, 0, len(body)) + body


def main(src, out):
    data = build(idl.parse(src))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
