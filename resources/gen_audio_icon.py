"""Draws the audio icon: a grey eighth note on a mid-grey background, 80 x 60 pixels, written as
a device-independent bitmap (40-byte header, 24-bit rows bottom-up, no colour table).

usage: gen_audio_icon.py OUT.dib"""

import math
import struct
import sys

WIDTH, HEIGHT = 80, 60
PIXELS_PER_METRE = 11808  # 300 dpi
BACKGROUND = (128, 128, 127)  # red, green, blue
NOTE = (72, 72, 72)
SUBSAMPLES = 4  # per axis, for smooth edges


def in_head(x, y):
    # A tilted ellipse: the note head.
    cx, cy, rx, ry, tilt = 33.0, 44.0, 9.5, 6.5, math.radians(-22)
    dx, dy = x - cx, y - cy
    u = dx * math.cos(tilt) + dy * math.sin(tilt)
    v = -dx * math.sin(tilt) + dy * math.cos(tilt)
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0


def in_stem(x, y):
    return 39.5 <= x <= 42.5 and 9.0 <= y <= 42.0


def bezier(p0, p1, p2, t):
    a = (1 - t) ** 2
    b = 2 * (1 - t) * t
    c = t * t
    return (a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1])


FLAG = [bezier((41.0, 10.0), (56.0, 18.0), (52.0, 34.0), i / 64) for i in range(65)]


def in_flag(x, y):
    # A stroke along a curve from the top of the stem, thinning towards its end.
    for i, (px, py) in enumerate(FLAG):
        width = 3.4 - 2.2 * i / (len(FLAG) - 1)
        if (x - px) ** 2 + (y - py) ** 2 <= width * width:
            return True
    return False


def coverage(col, row):
    hits = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            x = col + (sx + 0.5) / SUBSAMPLES
            y = row + (sy + 0.5) / SUBSAMPLES
            if in_head(x, y) or in_stem(x, y) or in_flag(x, y):
                hits += 1
    return hits / (SUBSAMPLES * SUBSAMPLES)


def pixel(col, row):
    a = coverage(col, row)
    return tuple(round(bg + (fg - bg) * a) for bg, fg in zip(BACKGROUND, NOTE))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    row_bytes = WIDTH * 3  # 240, already a multiple of four
    image = bytearray()
    for row in reversed(range(HEIGHT)):  # bottom row first
        for col in range(WIDTH):
            r, g, b = pixel(col, row)
            image += bytes((b, g, r))
    assert len(image) == row_bytes * HEIGHT
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(image),
                         PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    with open(sys.argv[1], "wb") as f:
        f.write(header + image)


if __name__ == "__main__":
    main()
