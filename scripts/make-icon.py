#!/usr/bin/env python3
"""Draws the program's icon (res/kordex.ico): a stack of three coloured module bars on a dark
square, 32-bit with alpha, at every size Windows asks for between 100 % and 200 % (small and large
icons, the taskbar, Explorer's views), so that it never stretches one: 16, 20, 24, 32, 40, 48, 64
and 256 pixels (the largest stored as PNG, as Windows expects). Run it again only to change the
artwork."""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def image(size):
    bg = (0x3A, 0x2A, 0x1E, 0xFF)  # BGRA: dark blue-grey
    bars = [(0x2F, 0xA8, 0xF2, 0xFF), (0x5C, 0xC8, 0x4C, 0xFF), (0x3C, 0x5A, 0xE8, 0xFF)]
    m = max(1, size // 8)
    rows = []
    for y in range(size):  # top to bottom; the bitmap is stored bottom-up below
        row = []
        for x in range(size):
            px = bg
            if x < 1 or y < 1 or x >= size - 1 or y >= size - 1:
                px = (0, 0, 0, 0)
            else:
                band = (y - m) * 3 // max(1, size - 2 * m)
                inner_y = (y - m) % max(1, (size - 2 * m) // 3)
                if m <= x < size - m and m <= y < size - m and 0 <= band < 3 and inner_y < max(1, (size - 2 * m) // 3 - 1):
                    px = bars[band]
            row.append(px)
        rows.append(row)
    if size >= 256:
        return png(size, rows)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    # RGBA rows, top to bottom, each after its filter byte (0: none).
    raw = b"".join(b"\0" + b"".join(bytes((p[2], p[1], p[0], p[3])) for p in row) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(path):
    sizes = SIZES
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)  # 0 means 256
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/kordex.ico")
