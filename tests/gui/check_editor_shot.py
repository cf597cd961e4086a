#!/usr/bin/env python3
"""check_editor_shot.py SHOT.xwd

Passes when the screenshot (xwd's format, 24/32-bit TrueColor) shows the
editor drawn, not an empty window: a block of its background and panel
colours of about the editor's size, its text, and its live (amber) colour
(anti-aliased, so colours near those count)."""
import struct
import sys

BACKGROUND = 0x1E1F22
PANEL = 0x25262A
TEXT = 0xD0D0D0
ACCENT = 0xF0A030
EDITOR_W, EDITOR_H = 760, 420


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, bpp, bytes_per_line = fields[0], fields[11], fields[12]
    width, height, byte_order, ncolors = fields[4], fields[5], fields[7], fields[19]
    if bpp not in (24, 32) or bytes_per_line < bpp // 8 * width:
        raise SystemExit(f"{bpp} bits a pixel, {bytes_per_line} bytes a row: not TrueColor")
    step = bpp // 8  # Xvfb's depth 24 may come as three bytes a pixel
    start = header_size + 12 * ncolors
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        row = data[start + y * bytes_per_line : start + y * bytes_per_line + step * width]
        rows.append([int.from_bytes(row[i : i + step], order) & 0xFFFFFF for i in range(0, step * width, step)])
    return width, height, rows


def main():
    width, height, rows = read_xwd(sys.argv[1])
    counts = {}
    for row in rows:
        for v in row:
            counts[v] = counts.get(v, 0) + 1
    def near(v, c, tolerance=24):
        return all(abs(((v >> k) & 0xFF) - ((c >> k) & 0xFF)) <= tolerance for k in (0, 8, 16))

    def count_near(c):
        return sum(n for v, n in counts.items() if near(v, c))

    # The editor's extent: the rows and columns that hold its background.
    ground = {BACKGROUND, PANEL}
    ys = [y for y, row in enumerate(rows) if sum(1 for v in row if v in ground) > EDITOR_W // 4]
    xs = [x for x in range(width) if sum(1 for y in ys if rows[y][x] in ground) > EDITOR_H // 4]
    extent = (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs and ys else (0, 0)
    text, amber = count_near(TEXT), count_near(ACCENT)
    facts = {
        "editor-sized area": extent[0] >= EDITOR_W * 0.9 and extent[1] >= EDITOR_H * 0.9,
        "text pixels": text > 200,
        "live colour pixels": amber > 200,
        "colours": len(counts) > 100,
    }
    print(f"screen {width}x{height}, editor area {extent[0]}x{extent[1]}, "
          f"{len(counts)} colours, text {text}, amber {amber}")
    failed = [name for name, ok in facts.items() if not ok]
    if failed:
        print("missing: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
