#!/usr/bin/env python3
"""Draws the dialogs' pictures: the maker's logo for the header frame and the three
toolbar images (add, delete, edit), as 24-bit BMP files kept as resources of the DLL.
Run from the project root: python3 tools/dialog-art/draw.py"""
import math
import struct

MASK = (255, 0, 255)  # the toolbar's transparent colour


def write_bmp(path, pixels):
    height, width = len(pixels), len(pixels[0])
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (row_size - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def logo(size=28):
    """A dark disc with a yellow ring and a white letter T: the maker's mark."""
    bg = (255, 198, 0)
    px = [[bg] * size for _ in range(size)]
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d <= c - 0.5:
                px[y][x] = (40, 40, 48)
            if c - 3.5 <= d <= c - 2:
                px[y][x] = (255, 214, 64)
    for y in range(7, 10):
        for x in range(7, 21):
            px[y][x] = (255, 255, 255)
    for y in range(10, 22):
        for x in range(12, 16):
            px[y][x] = (255, 255, 255)
    return px


def icon(kind):
    px = [[MASK] * 16 for _ in range(16)]
    if kind == "add":
        for i in range(2, 14):
            for w in range(6, 10):
                px[i][w] = (0, 150, 40)
                px[w][i] = (0, 150, 40)
    elif kind == "delete":
        for i in range(3, 13):  # two strokes crossing
            for t in (0, 1):
                px[i][i + t] = (200, 30, 30)
                px[i][15 - i - t] = (200, 30, 30)
    elif kind == "edit":
        for i in range(3, 13):  # the pencil's body, corner to corner
            for t in (-1, 0, 1):
                y, x = 15 - i + t, i
                if 0 <= y < 16:
                    px[y][x] = (30, 90, 200)
        px[13][2] = px[14][1] = px[14][2] = (60, 60, 60)  # its point
        for i in range(12, 15):
            px[1 + (14 - i)][i] = (240, 160, 160)  # the eraser
    return px


def strip(kinds):
    images = [icon(k) for k in kinds]
    return [sum((img[y] for img in images), []) for y in range(16)]


if __name__ == "__main__":
    write_bmp("src/dialogs/res/telmo_logo.bmp", logo())
    write_bmp("src/dialogs/res/toolbar.bmp", strip(["add", "delete", "edit"]))
