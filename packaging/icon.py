#!/usr/bin/env python3
# The program's icon: a game pad drawn on a 16 x 16 grid, written as a PNG for each hicolor
# size by whole-pixel enlargement, so every size keeps the grid's hard edges.
# Usage: icon.py OUT_DIR  (writes OUT_DIR/NxN/apps/tembrixo.png)
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
COLOURS = {
    ".": (0, 0, 0, 0),
    "K": (24, 24, 32, 255),     # outline
    "G": (200, 200, 208, 255),  # body
    "B": (56, 56, 64, 255),     # the face plate
    "D": (16, 16, 20, 255),     # d-pad
    "S": (120, 120, 128, 255),  # Select and Start
    "R": (216, 40, 40, 255),    # A and B
}
GRID = (
    "................",
    "................",
    "................",
    "KKKKKKKKKKKKKKKK",
    "KGGGGGGGGGGGGGGK",
    "KGGDDGGGGGGGGGGK",
    "KGGDDGBBBBBBBBGK",
    "KDDDDDDBBBBBRRGK",
    "KDDDDDDBSSBBRRGK",
    "KGGDDGBBBBRRBBGK",
    "KGGDDGBBBBRRBBGK",
    "KGGGGGGGGGGGGGGK",
    "KKKKKKKKKKKKKKKK",
    "................",
    "................",
    "................",
)


def png(size):
    k = size // len(GRID)
    rows = b""
    for line in GRID:
        row = b"".join(bytes(COLOURS[c]) * k for c in line)
        rows += (b"\0" + row) * k

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 2:
        sys.exit("uso: icon.py PASTA")
    for s in SIZES:
        d = os.path.join(sys.argv[1], "%dx%d" % (s, s), "apps")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "tembrixo.png"), "wb") as f:
            f.write(png(s))


main()
