#!/usr/bin/env python3
"""Draws the two built-in images of the wizard and writes them as XPM source.

    tools/make_images.py            # rewrites app/back_image.xpm, app/icon_image.xpm

- app/back_image.xpm: the side picture, 158 x 286;
- app/icon_image.xpm: the window icon, 256 x 256 (rounded corners transparent).

Both: 256 colours (exactly 256 colour lines, unused ones included), 2
characters per pixel, as `static const char*` arrays that app/images.cpp
includes. The artwork: a calm blue vertical gradient with a stack of template
sheets and a round badge with an arrow pointing down into it. Standard library
only; the output is deterministic.
"""

import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SUPERSAMPLE = 3  # per axis, for smooth edges

TOP = (0x1d, 0x4f, 0x7c)       # deep calm blue
BOTTOM = (0x7f, 0xb8, 0xd9)    # light sky blue
SHEET = (0xfb, 0xfc, 0xfe)
SHEET_BACK = (0xd6, 0xe6, 0xf2)
LINE = (0x9d, 0xb8, 0xcf)
ACCENT = (0x2e, 0x9e, 0x6e)    # a quiet green for the badge
WHITE = (0xff, 0xff, 0xff)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def coverage(d, scale):
    # Signed distance (negative inside) to a soft coverage over ~1 sample.
    v = 0.5 - d / scale
    return 0.0 if v <= 0.0 else (1.0 if v >= 1.0 else v)


def sd_round_rect(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_segment(x, y, ax, ay, bx, by, half_width):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - half_width


class Canvas:
    """RGB floats plus an alpha mask, drawn with signed-distance shapes."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[(0.0, 0.0, 0.0)] * width for _ in range(height)]
        self.alpha = [[1.0] * width for _ in range(height)]

    def fill(self, colour_at):
        for y in range(self.h):
            row = self.px[y]
            for x in range(self.w):
                row[x] = colour_at(x + 0.5, y + 0.5)

    def shape(self, sdf, colour, opacity=1.0, box=None):
        """Paints `colour` where sdf < 0, antialiased by supersampling."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        n = SUPERSAMPLE
        step = 1.0 / n
        for y in range(y0, y1):
            row = self.px[y]
            for x in range(x0, x1):
                hits = 0.0
                for sy in range(n):
                    for sx in range(n):
                        d = sdf(x + (sx + 0.5) * step, y + (sy + 0.5) * step)
                        hits += coverage(d, step)
                a = hits / (n * n) * opacity
                if a > 0.0:
                    row[x] = mix(row[x], colour_at(colour, x, y), a)

    def mask(self, sdf):
        """Alpha from a shape: 1 inside, 0 outside (XPM knows no partial)."""
        for y in range(self.h):
            for x in range(self.w):
                self.alpha[y][x] = 1.0 if sdf(x + 0.5, y + 0.5) <= 0.0 else 0.0


def colour_at(colour, x, y):
    return colour(x, y) if callable(colour) else colour


def gradient(height):
    def at(x, y):
        t = y / height
        # A slight sideways drift keeps the surface from looking flat.
        t = min(1.0, max(0.0, t * 0.92 + 0.08 * (x / height)))
        return mix(TOP, BOTTOM, t * t * (3 - 2 * t))
    return at


def emblem(c, cx, cy, s):
    """A stack of three template sheets and a badge with a down arrow.

    (cx, cy) is the centre of the front sheet, s its half width.
    """
    hw, hh, r = s, s * 1.3, s * 0.12
    pad = s * 0.35
    box = (cx - hw - pad, cy - hh - 2.2 * pad, cx + hw + 2 * pad, cy + hh + 2.5 * pad)
    # Soft shadow under the stack.
    c.shape(lambda x, y: sd_round_rect(x, y, cx + s * 0.08, cy + s * 0.12, hw + s * 0.06,
                                       hh + s * 0.06, r * 2),
            (0x0c, 0x2a, 0x45), 0.25, box)
    for i, tone in ((2, 0.55), (1, 0.35)):
        off = i * s * 0.22
        c.shape(lambda x, y, off=off: sd_round_rect(x, y, cx + off, cy - off, hw, hh, r),
                mix(SHEET_BACK, SHEET, tone), 1.0, box)
        c.shape(lambda x, y, off=off: abs(sd_round_rect(x, y, cx + off, cy - off, hw, hh, r))
                - s * 0.018, LINE, 0.7, box)
    # Front sheet with a folded corner.
    fold = s * 0.45

    def front(x, y):
        d = sd_round_rect(x, y, cx, cy, hw, hh, r)
        # Cut the top right corner along the fold.
        cut = ((x - (cx + hw - fold)) + ((cy - hh + fold) - y)) / math.sqrt(2) - fold / math.sqrt(2)
        return max(d, cut)
    c.shape(front, SHEET, 1.0, box)

    def fold_tri(x, y):
        ax, ay = cx + hw - fold, cy - hh
        # Triangle (ax, ay), (ax, ay + fold), (ax + fold, ay + fold).
        return max(ax - x, y - (ay + fold), (x - ax) - (y - ay))
    c.shape(fold_tri, SHEET_BACK, 1.0, box)
    # Text lines on the front sheet.
    for k in range(5):
        ly = cy - hh * 0.45 + k * hh * 0.28
        right = cx + hw * (0.62 if k % 3 == 2 else 0.78)
        if k == 0:
            right = cx + hw * 0.2
        c.shape(lambda x, y, ly=ly, right=right: sd_segment(x, y, cx - hw * 0.68, ly, right, ly,
                                                            s * 0.05),
                LINE, 1.0, box)
    # Badge: a green disc with a white arrow pointing down.
    bx, by, br = cx + hw * 0.78, cy + hh * 0.78, s * 0.52
    c.shape(lambda x, y: sd_circle(x, y, bx, by, br + s * 0.07), WHITE, 1.0, box)
    c.shape(lambda x, y: sd_circle(x, y, bx, by, br), ACCENT, 1.0, box)
    w = s * 0.075
    c.shape(lambda x, y: min(
        sd_segment(x, y, bx, by - br * 0.55, bx, by + br * 0.45, w),
        sd_segment(x, y, bx - br * 0.42, by + br * 0.05, bx, by + br * 0.47, w),
        sd_segment(x, y, bx + br * 0.42, by + br * 0.05, bx, by + br * 0.47, w)),
        WHITE, 1.0, box)


def waves(c, base_y, amplitude, colour, opacity):
    def sdf(x, y):
        return (base_y + amplitude * math.sin(x / c.w * math.pi * 1.6 + 0.6)) - y
    c.shape(sdf, colour, opacity)


def draw_back():
    w, h = 158, 286
    c = Canvas(w, h)
    c.fill(gradient(h))
    waves(c, 236, 9, WHITE, 0.10)
    waves(c, 252, 7, WHITE, 0.10)
    emblem(c, 72, 112, 34)
    return c


def draw_icon():
    w = h = 256
    c = Canvas(w, h)
    c.fill(gradient(h))
    tile = lambda x, y: sd_round_rect(x, y, 128, 128, 120, 120, 40)
    waves(c, 196, 10, WHITE, 0.10)
    emblem(c, 116, 132, 56)
    c.mask(tile)
    return c


def median_cut(pixels, count):
    """Splits the colours into at most `count` boxes; returns (palette, index map)."""
    boxes = [list(set(pixels))]
    while len(boxes) < count:
        best, best_range, axis = None, 0, 0
        for i, b in enumerate(boxes):
            if len(b) < 2:
                continue
            for a in range(3):
                lo = min(p[a] for p in b)
                hi = max(p[a] for p in b)
                if hi - lo > best_range:
                    best, best_range, axis = i, hi - lo, a
        if best is None:
            break
        b = sorted(boxes.pop(best), key=lambda p: p[axis])
        mid = len(b) // 2
        boxes += [b[:mid], b[mid:]]
    weight = {}
    for p in pixels:
        weight[p] = weight.get(p, 0) + 1
    palette, index = [], {}
    for b in boxes:
        total = sum(weight[p] for p in b)
        colour = tuple(int(round(sum(p[a] * weight[p] for p in b) / total)) for a in range(3))
        for p in b:
            index[p] = len(palette)
        palette.append(colour)
    return palette, index


def to_xpm(c, name, comment):
    opaque = [(y, x) for y in range(c.h) for x in range(c.w) if c.alpha[y][x] > 0.0]
    has_transparency = len(opaque) != c.w * c.h
    quant = lambda v: max(0, min(255, int(round(v))))
    rgb = {(y, x): tuple(quant(v) for v in c.px[y][x]) for (y, x) in opaque}
    colours = 256 - (1 if has_transparency else 0)
    palette, index = median_cut(list(rgb.values()), colours)
    # Pad to exactly 256 colour lines with unused greys.
    k = 0
    while len(palette) < colours:
        palette.append((k, k, k))
        k += 1
    codes = ["%02x" % i for i in range(256)]
    lines = ['"%d %d 256 2",' % (c.w, c.h)]
    for i, col in enumerate(palette):
        lines.append('"%s c #%02X%02X%02X",' % ((codes[i],) + col))
    transparent = codes[255] if has_transparency else None
    if has_transparency:
        lines.append('"%s c None",' % transparent)
    for y in range(c.h):
        row = "".join(codes[index[rgb[(y, x)]]] if (y, x) in rgb else transparent
                      for x in range(c.w))
        lines.append('"%s"%s' % (row, "," if y + 1 < c.h else ""))
    head = ("/* XPM */\n"
            "/* %s\n   Made by tools/make_images.py; redraw there, do not edit. */\n"
            "static const char* %s[] = {\n" % (comment, name))
    return head + "\n".join(lines) + "\n};\n"


def main():
    out = os.path.join(ROOT, "app")
    jobs = [
        ("back_image.xpm", "kBackImageXpm", draw_back,
         "The side picture of the wizard pages, 158 x 286."),
        ("icon_image.xpm", "kIconXpm", draw_icon, "The window icon, 256 x 256."),
    ]
    for file_name, name, draw, comment in jobs:
        text = to_xpm(draw(), name, comment)
        with open(os.path.join(out, file_name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        print("wrote", os.path.join("app", file_name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
