#!/usr/bin/env python3
"""Draws Pellivant's icon and logos into assets/.

Standard library only, so that anyone can redraw the pictures after changing the design:

    python3 tools/draw_assets.py [output folder, default: assets/ beside this script's folder]

The mark is a stack of crimson video frames with a white play triangle on the front one and a
download badge at its corner. Shapes are signed distance functions: each sample gets the
coverage of the shape edge passing through it, and every picture is drawn at several samples per
pixel and averaged down, so edges are smooth at every size.
"""

import math
import os
import struct
import sys
import zlib

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Larger icon entries are stored as PNG inside the ICO, as Windows Vista and later expect; the
# small ones stay 32-bit bitmaps, which every reader of the format understands.
PNG_IN_ICO_FROM = 256

CRIMSON_LIGHT = (0.93, 0.20, 0.27)
CRIMSON_DEEP = (0.58, 0.03, 0.13)
WHITE = (1.0, 1.0, 1.0)


# --- geometry --------------------------------------------------------------------------------


def mix(a, b, t):
    return a + (b - a) * t


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def round_box(cx, cy, hw, hh, r):
    def sd(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sd, (cx - hw, cy - hh, cx + hw, cy + hh)


def circle(cx, cy, r):
    def sd(x, y):
        return math.hypot(x - cx, y - cy) - r

    return sd, (cx - r, cy - r, cx + r, cy + r)


def rounded_triangle(points, rounding):
    """A triangle, its corners in either turning order, with corners rounded by `rounding`.

    The triangle is shrunk towards its incentre before rounding, so the rounded outline keeps the
    size given by `points`.
    """
    corners = inset_triangle(points, rounding)
    edges = []
    for i, (ax, ay) in enumerate(corners):
        bx, by = corners[(i + 1) % 3]
        edges.append((ax, ay, bx - ax, by - ay, (bx - ax) ** 2 + (by - ay) ** 2))

    def sd(x, y):
        left_of = right_of = False
        best = float("inf")
        for ax, ay, ex, ey, ee in edges:
            wx, wy = x - ax, y - ay
            t = clamp01((wx * ex + wy * ey) / ee)
            dx, dy = wx - ex * t, wy - ey * t
            best = min(best, dx * dx + dy * dy)
            if ex * wy - ey * wx > 0.0:
                left_of = True
            else:
                right_of = True
        # Inside, the point lies on the same side of every edge.
        distance = math.sqrt(best)
        return (distance if left_of and right_of else -distance) - rounding

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sd, (min(xs), min(ys), max(xs), max(ys))


def inset_triangle(points, amount):
    (ax, ay), (bx, by), (cx, cy) = points
    a = math.hypot(bx - cx, by - cy)
    b = math.hypot(ax - cx, ay - cy)
    c = math.hypot(ax - bx, ay - by)
    perimeter = a + b + c
    ix = (a * ax + b * bx + c * cx) / perimeter
    iy = (a * ay + b * by + c * cy) / perimeter
    area = abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2.0
    inradius = 2.0 * area / perimeter
    k = (inradius - amount) / inradius
    return [(ix + (px - ix) * k, iy + (py - iy) * k) for px, py in points]


def union(*shapes):
    def sd(x, y):
        return min(shape[0](x, y) for shape in shapes)

    boxes = [shape[1] for shape in shapes]
    return sd, (
        min(b[0] for b in boxes),
        min(b[1] for b in boxes),
        max(b[2] for b in boxes),
        max(b[3] for b in boxes),
    )


def grown(shape, amount):
    sd0, (x0, y0, x1, y1) = shape
    return (lambda x, y: sd0(x, y) - amount), (x0 - amount, y0 - amount, x1 + amount, y1 + amount)


# --- canvas ----------------------------------------------------------------------------------


class Canvas:
    """Premultiplied RGBA samples in 0..1 over the unit square, `n` samples on each side."""

    def __init__(self, n):
        self.n = n
        self.r = [0.0] * (n * n)
        self.g = [0.0] * (n * n)
        self.b = [0.0] * (n * n)
        self.a = [0.0] * (n * n)

    def _span(self, bounds, pad):
        n = self.n
        x0, y0, x1, y1 = bounds
        return (
            max(0, int(math.floor((x0 - pad) * n))),
            max(0, int(math.floor((y0 - pad) * n))),
            min(n, int(math.ceil((x1 + pad) * n)) + 1),
            min(n, int(math.ceil((y1 + pad) * n)) + 1),
        )

    def fill(self, shape, paint):
        """Draws `shape` over the canvas; `paint(x, y)` gives the straight colour at a point."""
        sd, bounds = shape
        n = self.n
        r, g, b, a = self.r, self.g, self.b, self.a
        sx0, sy0, sx1, sy1 = self._span(bounds, 2.0 / n)
        for j in range(sy0, sy1):
            y = (j + 0.5) / n
            row = j * n
            for i in range(sx0, sx1):
                x = (i + 0.5) / n
                coverage = 0.5 - sd(x, y) * n
                if coverage <= 0.0:
                    continue
                alpha = 1.0 if coverage >= 1.0 else coverage
                cr, cg, cb = paint(x, y)
                keep = 1.0 - alpha
                k = row + i
                r[k] = cr * alpha + r[k] * keep
                g[k] = cg * alpha + g[k] * keep
                b[k] = cb * alpha + b[k] * keep
                a[k] = alpha + a[k] * keep

    def erase(self, shape):
        """Cuts `shape` out of what is drawn so far, leaving transparency."""
        sd, bounds = shape
        n = self.n
        r, g, b, a = self.r, self.g, self.b, self.a
        sx0, sy0, sx1, sy1 = self._span(bounds, 2.0 / n)
        for j in range(sy0, sy1):
            y = (j + 0.5) / n
            row = j * n
            for i in range(sx0, sx1):
                coverage = 0.5 - sd((i + 0.5) / n, y) * n
                if coverage <= 0.0:
                    continue
                keep = 0.0 if coverage >= 1.0 else 1.0 - coverage
                k = row + i
                r[k] *= keep
                g[k] *= keep
                b[k] *= keep
                a[k] *= keep

    def downsample(self, factor):
        """Averages factor x factor blocks into 8-bit straight RGBA rows."""
        n = self.n
        size = n // factor
        weight = 1.0 / (factor * factor)
        rows = []
        for py in range(size):
            row = bytearray()
            for px in range(size):
                sr = sg = sb = sa = 0.0
                for j in range(py * factor, py * factor + factor):
                    base = j * n + px * factor
                    for k in range(base, base + factor):
                        sr += self.r[k]
                        sg += self.g[k]
                        sb += self.b[k]
                        sa += self.a[k]
                sa *= weight
                if sa <= 0.5 / 255.0:
                    row += b"\0\0\0\0"
                    continue
                scale = weight / sa
                row += bytes(
                    (
                        to_byte(sr * scale),
                        to_byte(sg * scale),
                        to_byte(sb * scale),
                        to_byte(sa),
                    )
                )
            rows.append(bytes(row))
        return rows


def to_byte(v):
    return max(0, min(255, int(round(v * 255.0))))


# --- the mark --------------------------------------------------------------------------------


def crimson(x, y):
    # Light from the upper left: the gradient runs along the diagonal.
    t = clamp01((x * 0.45 + y) / 1.2 - 0.1)
    return tuple(mix(CRIMSON_LIGHT[c], CRIMSON_DEEP[c], t) for c in range(3))


def flat(colour):
    return lambda x, y: colour


def snapper(size):
    """Rounds edge positions to whole pixels on small icons, where half-covered rows look blurred."""
    if size > 48:
        return lambda v: v
    return lambda v: round(v * size) / size


def draw_mark(size, factor):
    canvas = Canvas(size * factor)
    snap = snapper(size)
    small = size <= 24
    gap = max(0.028, 1.0 / size)

    left, right = snap(0.06), snap(0.94)
    top, bottom = snap(0.30 if small else 0.27), snap(0.92)
    front = round_box((left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2,
                      0.13 if not small else 0.16)

    # The frames behind the front one show only as bands above it: the stack of a batch.
    insets = (0.15, 0.075) if not small else (0.12,)
    band = (top - snap(0.07)) / len(insets)
    for depth, inset in enumerate(insets):
        frame_top = snap(top - band * (len(insets) - depth))
        frame = round_box(0.5, (frame_top + bottom) / 2, (right - left) / 2 - inset, (bottom - frame_top) / 2,
                          0.10 if not small else 0.12)
        # Farther frames fade towards white, as if seen through haze.
        haze = 0.55 if depth == 0 and len(insets) > 1 else 0.25
        if depth > 0:
            canvas.erase(grown(frame, gap))
        canvas.fill(frame, lambda x, y, h=haze: tuple(mix(c, 1.0, h) for c in crimson(x, y)))

    canvas.erase(grown(front, gap))
    canvas.fill(front, crimson)

    with_badge = size > 24
    bx, by, br = 0.80, 0.80, 0.175
    cx = (left + right) / 2 - (0.07 if with_badge else 0.0)
    cy = (top + bottom) / 2 - (0.02 if with_badge else 0.0)
    h = (bottom - top) * (0.23 if with_badge else 0.33)
    w = h * 1.62
    # The triangle's centroid, not its box, sits in the middle; it looks centred that way.
    play = rounded_triangle([(cx - w / 3, cy - h), (cx - w / 3, cy + h), (cx + 2 * w / 3, cy)],
                            h * (0.16 if with_badge else 0.08))
    canvas.fill(play, flat(WHITE))

    if with_badge:
        badge = circle(bx, by, br)
        canvas.erase(grown(badge, gap * 1.2))
        # The badge's own top-to-bottom shading sets it apart from the dark corner it covers.
        canvas.fill(badge, lambda x, y: crimson(0.0, mix(0.0, 1.3, (y - by + br) / (2 * br))))
        shaft = round_box(bx, by - br * 0.20, br * 0.14, br * 0.36, br * 0.05)
        head = rounded_triangle(
            [(bx - br * 0.50, by + br * 0.02), (bx + br * 0.50, by + br * 0.02), (bx, by + br * 0.55)], br * 0.06)
        canvas.fill(union(shaft, head), flat(WHITE))
    return canvas.downsample(factor)


def supersampling(size):
    if size <= 64:
        return 4
    if size <= 128:
        return 3
    return 2


# --- files -----------------------------------------------------------------------------------


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        # Pick per row between no filter, left difference and upper difference: whichever leaves
        # the smallest residues compresses best.
        sub = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row)))
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        options = [(0, row), (1, sub), (2, up)]
        kind, data = min(options, key=lambda o: sum(v if v < 128 else 256 - v for v in o[1]))
        raw.append(kind)
        raw += data
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def dib_bytes(rows):
    """A 32-bit BGRA bitmap with its AND mask, as an ICO entry stores it: bottom row first."""
    height = len(rows)
    width = len(rows[0]) // 4
    mask_stride = ((width + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x in range(width):
            # Readers that ignore alpha fall back to the mask: a set bit shows the background.
            if row[4 * x + 3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(images):
    entries = bytearray()
    payload = bytearray()
    offset = 6 + 16 * len(images)
    for size, rows in images:
        data = png_bytes(rows) if size >= PNG_IN_ICO_FROM else dib_bytes(rows)
        stored = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", stored, stored, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    return struct.pack("<HHH", 0, 1, len(images)) + bytes(entries) + bytes(payload)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets"))
    os.makedirs(out, exist_ok=True)

    pictures = {}

    def picture(size):
        if size not in pictures:
            pictures[size] = draw_mark(size, supersampling(size))
        return pictures[size]

    write(os.path.join(out, "app_icon.ico"), ico_bytes([(s, picture(s)) for s in ICON_SIZES]))
    write(os.path.join(out, "logo_small.png"), png_bytes(picture(64)))
    write(os.path.join(out, "logo.png"), png_bytes(picture(110)))
    write(os.path.join(out, "logo_hires.png"), png_bytes(picture(440)))

    # The desktop's icon theme takes one PNG per size.
    theme = os.path.join(here, "..", "dist", "icons")
    os.makedirs(theme, exist_ok=True)
    for size in ICON_SIZES + (512,):
        write(os.path.join(theme, f"{size}.png"), png_bytes(picture(size)))


if __name__ == "__main__":
    main()
