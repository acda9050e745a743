"""Shared set-up of the zorvan suite: the built modules registered into the suite's own registry
(ZORVAN_REGISTRY, set by ctest; a temporary one otherwise) by the built zmhost, sample media made
by `zmhost demo`, a main window for titles, and a PNG reader for comparing rendered frames."""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

import pytest

BUILD_DIR = os.environ.get("ZM_BUILD_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("ZM_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
ZMHOST = os.path.join(BUILD_DIR, "bin", "zmhost")

if not os.environ.get("ZORVAN_REGISTRY"):
    os.environ["ZORVAN_REGISTRY"] = os.path.join(tempfile.mkdtemp(prefix="zorvan-"), "registry.reg")
if os.path.join(BUILD_DIR, "python") not in sys.path:
    sys.path.insert(0, os.path.join(BUILD_DIR, "python"))

# A fresh registration before anything is imported: the registry file is the suite's alone.
if os.path.exists(os.environ["ZORVAN_REGISTRY"]):
    os.remove(os.environ["ZORVAN_REGISTRY"])
subprocess.run([ZMHOST, "register"], check=True, stdout=subprocess.DEVNULL)


def zmhost(*args, cwd=None):
    """Runs the built zmhost; returns its standard output, failing the test on an error."""
    r = subprocess.run([ZMHOST, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert r.returncode == 0, f"zmhost {' '.join(map(str, args))}: {r.stderr}"
    return r.stdout


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """The sample media of `zmhost demo`: clip.avi, tone.wav, tune.mp3, photo.jpg, poster.png
    and the project demo.zmp over them."""
    out = tmp_path_factory.mktemp("demo")
    zmhost("demo", "-o", out)
    return out


@pytest.fixture(scope="session")
def window():
    import zorvan
    w = zorvan.create_window()
    assert w != 0
    zorvan.set_main_window(w)
    return w


def read_png(path):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG, rows as bytes of RGB triples."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if bpp == 4:
            line = bytearray(v for i, v in enumerate(line) if i % 4 != 3)
        rows.append(bytes(line))
    return width, height, rows
