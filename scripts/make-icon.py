#!/usr/bin/env python3
"""Draws the program's icon (res/kordex.ico): a stack of three coloured module bars on a dark
square, at 16, 32 and 48 pixels, 32-bit with alpha. Run it again only to change the artwork."""
import struct
import sys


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
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main(path):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/kordex.ico")
