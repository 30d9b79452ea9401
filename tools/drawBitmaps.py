#!/usr/bin/python3
# Draws the touchscreen window's button bitmaps (flat icons on a transparent background) and writes them as RGBA PNGs
# into resources/bitmaps/. Run from anywhere: /usr/bin/python3 tools/drawBitmaps.py (standard library only; the
# output is byte-identical on every run, so regenerated files only show up in git when the drawing changes).
import math
import os
import struct
import zlib

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "bitmaps")
UNITS = 100  # every icon is drawn in a 100 x 100 design square and scaled to its pixel size
SUPERSAMPLE = 5  # samples per pixel edge, taken only on pixels that a shape's edge crosses

INK = (34, 38, 46)
WHITE = (250, 250, 250)
STEEL = (112, 124, 142)
GLASS = (176, 212, 246)
GLASS_DARK = (120, 170, 225)
BLUE = (30, 104, 206)
GREEN = (38, 170, 72)
RED = (222, 48, 44)
ORANGE = (255, 150, 28)
YELLOW = (255, 214, 58)
PINK = (244, 132, 160)
PAPER_GREY = (200, 205, 214)


class Shape:
    """A region given by its signed distance (negative inside, in design units), combined by union, intersection
    and difference. Distances of combined shapes are lower bounds, which is all the edge search needs."""

    def __init__(self, sd):
        self.sd = sd

    def __or__(self, other):
        return Shape(lambda x, y: min(self.sd(x, y), other.sd(x, y)))

    def __and__(self, other):
        return Shape(lambda x, y: max(self.sd(x, y), other.sd(x, y)))

    def __sub__(self, other):
        return Shape(lambda x, y: max(self.sd(x, y), -other.sd(x, y)))

    def grow(self, d):
        return Shape(lambda x, y: self.sd(x, y) - d)

    def ring(self, width):
        """The band of this shape's outline; exact only on a primitive, so use it on primitives."""
        return Shape(lambda x, y: abs(self.sd(x, y)) - width / 2)

    def rotate(self, degrees, cx, cy):
        c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
        return Shape(lambda x, y: self.sd(cx + (x - cx) * c + (y - cy) * s, cy - (x - cx) * s + (y - cy) * c))

    def move(self, dx, dy):
        return Shape(lambda x, y: self.sd(x - dx, y - dy))


def segmentDistance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polygon(points):
    edges = list(zip(points, points[1:] + points[:1]))

    def sd(x, y):
        inside = False
        for (ax, ay), (bx, by) in edges:
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        d = min(segmentDistance(x, y, ax, ay, bx, by) for (ax, ay), (bx, by) in edges)
        return -d if inside else d

    return Shape(sd)


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r)


def roundRect(x0, y0, x1, y1, r=0.0):
    hx, hy, cx, cy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r, (x0 + x1) / 2, (y0 + y1) / 2

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r

    return Shape(sd)


def line(x0, y0, x1, y1, width):
    """A thick line with round caps."""
    return Shape(lambda x, y: segmentDistance(x, y, x0, y0, x1, y1) - width / 2)


def arc(cx, cy, r, a0, a1, width):
    """A thick circular arc with round caps, clockwise on screen from angle a0 to a1 (degrees, 0 pointing right)."""
    ends = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))) for a in (a0, a1)]

    def sd(x, y):
        a = math.degrees(math.atan2(y - cy, x - cx))
        if (a - a0) % 360 <= (a1 - a0) % 360:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2

    return Shape(sd)


def arcArrowHead(cx, cy, r, angle, size):
    """A triangle at the end of a clockwise arc, pointing along it."""
    a = math.radians(angle)
    ox, oy = cx + r * math.cos(a), cy + r * math.sin(a)
    tx, ty, nx, ny = -math.sin(a), math.cos(a), math.cos(a), math.sin(a)
    return polygon([(ox + tx * size, oy + ty * size), (ox + nx * size * 0.8, oy + ny * size * 0.8),
                    (ox - nx * size * 0.8, oy - ny * size * 0.8)])


def verticalArrow(cx, tip, tail, shaft, head, headLength):
    d = 1 if tail > tip else -1
    neck = tip + d * headLength
    return polygon([(cx, tip), (cx + head / 2, neck), (cx + shaft / 2, neck), (cx + shaft / 2, tail),
                    (cx - shaft / 2, tail), (cx - shaft / 2, neck), (cx - head / 2, neck)])


class Canvas:
    def __init__(self, size, outline):
        self.size, self.scale, self.outline = size, size / UNITS, outline
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]  # premultiplied RGBA, 0..1

    def coverage(self, shape, px, py):
        s = self.scale
        d = shape.sd((px + 0.5) / s, (py + 0.5) / s) * s
        if d >= 0.75:  # farther than half a pixel diagonal: the edge misses this pixel
            return 0.0
        if d <= -0.75:
            return 1.0
        n = SUPERSAMPLE
        hits = sum(shape.sd((px + (i + 0.5) / n) / s, (py + (j + 0.5) / n) / s) <= 0
                   for i in range(n) for j in range(n))
        return hits / (n * n)

    def fill(self, shape, colour, opacity=1.0):
        for py in range(self.size):
            for px in range(self.size):
                a = self.coverage(shape, px, py) * opacity
                if a > 0:
                    p = self.pixels[py * self.size + px]
                    for k in range(3):
                        p[k] = colour[k] / 255 * a + p[k] * (1 - a)
                    p[3] = a + p[3] * (1 - a)

    def outlined(self, shape, colour):
        """Fills the shape with an ink border around it, the look every icon shares."""
        self.fill(shape.grow(self.outline), INK)
        self.fill(shape, colour)

    def png(self):
        raw = bytearray()
        for py in range(self.size):
            raw.append(0)  # no row filter
            for px in range(self.size):
                r, g, b, a = self.pixels[py * self.size + px]
                alpha = int(a * 255 + 0.5)
                raw += bytes((0, 0, 0, 0)) if alpha == 0 else bytes(
                    [min(255, int(c / a * 255 + 0.5)) for c in (r, g, b)] + [alpha])

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


def large():
    return Canvas(75, 3.2)


def small():
    return Canvas(30, 6.0)


def slideOnStage(c):
    c.outlined(roundRect(8, 76, 92, 90, 4), STEEL)
    c.outlined(roundRect(18, 64, 82, 72, 1.5), GLASS)
    c.fill(roundRect(18, 64, 32, 72, 1.5), WHITE)  # the slide's label end


def load():
    c = large()
    slideOnStage(c)
    c.outlined(verticalArrow(50, 56, 6, 18, 42, 22), BLUE)
    return c


def unload():
    c = large()
    slideOnStage(c)
    c.outlined(verticalArrow(50, 6, 56, 18, 42, 22), BLUE)
    return c


def objective(mx, my, band):
    """One objective hanging straight down from its mount at (mx, my) on the turret."""
    return [(roundRect(mx - 11, my, mx + 11, my + 25, 3), WHITE), (roundRect(mx - 11, my + 11, mx + 11, my + 17), band),
            (roundRect(mx - 7, my + 23, mx + 7, my + 37, 2.5), STEEL),
            (roundRect(mx - 5, my + 35, mx + 5, my + 40, 1.5), GLASS_DARK)]


def changeObjective():
    c = large()
    for mx, angle, band in ((37, 18, ORANGE), (63, -18, GREEN)):
        parts = [(shape.rotate(angle, mx, 47), colour) for shape, colour in objective(mx, 47, band)]
        whole = parts[0][0] | parts[2][0] | parts[3][0]
        c.fill(whole.grow(c.outline), INK)
        for shape, colour in parts:
            c.fill(shape, colour)
    c.outlined(polygon([(33, 38), (67, 38), (77, 52), (23, 52)]), STEEL)
    c.outlined(arc(50, 46, 34, 202, 314, 8) | arcArrowHead(50, 46, 34, 314, 13), BLUE)
    return c


def tiles(c, skip=()):
    shades = (GLASS, WHITE)
    for row in range(3):
        for col in range(3):
            if (row, col) not in skip:
                x, y = 6 + col * 22, 6 + row * 22
                c.outlined(roundRect(x, y, x + 19, y + 19, 2.5), shades[(row + col) % 2])


def runMosaic():
    c = large()
    tiles(c)
    c.outlined(polygon([(52, 46), (94, 70), (52, 94)]), GREEN)
    return c


def stopMosaic():
    c = large()
    tiles(c)
    c.outlined(roundRect(53, 51, 93, 91, 5), RED)
    return c


def centreView():
    c = large()
    corners = None
    for x, y, dx, dy in ((10, 10, 1, 1), (90, 10, -1, 1), (10, 90, 1, -1), (90, 90, -1, -1)):
        bracket = line(x, y, x + dx * 20, y, 7) | line(x, y, x, y + dy * 20, 7)
        corners = bracket if corners is None else corners | bracket
    c.outlined(corners, WHITE)
    target = circle(50, 50, 19).ring(7) | circle(50, 50, 4.5)
    for x0, y0, x1, y1 in ((50, 22, 50, 36), (50, 64, 50, 78), (22, 50, 36, 50), (64, 50, 78, 50)):
        target = target | line(x0, y0, x1, y1, 6)
    c.outlined(target, RED)
    return c


def eraseTiles(active=False):
    c = large()
    if active:
        c.outlined(roundRect(3, 3, 97, 97, 14), ORANGE)
        c.fill(roundRect(3, 3, 97, 97, 14).ring(4), YELLOW, 0.9)
    tiles(c, skip={(1, 2), (2, 1), (2, 2)})
    # the eraser, tilted, rubbing out the lower right tiles
    rubber = roundRect(36, 58, 62, 82, 3).rotate(-35, 62, 70)
    sleeve = roundRect(60, 58, 90, 82, 3).rotate(-35, 62, 70)
    c.fill((rubber | sleeve).grow(c.outline), INK)
    c.fill(rubber, PINK)
    c.fill(sleeve, BLUE)
    return c


def eraseTilesActive():
    return eraseTiles(active=True)


def snapImage():
    c = large()
    c.outlined(roundRect(14, 20, 28, 30, 2.5), RED)  # shutter release
    body = roundRect(6, 28, 94, 86, 9) | polygon([(30, 30), (37, 16), (63, 16), (70, 30)])
    c.outlined(body, STEEL)
    c.fill(roundRect(75, 36, 87, 44, 2), YELLOW)  # flash window
    c.outlined(circle(50, 57, 22), WHITE)
    c.fill(circle(50, 57, 15.5), INK)
    c.fill(circle(50, 57, 11.5), GLASS_DARK)
    c.fill(circle(45, 52, 3.5), WHITE, 0.9)
    return c


def brokenFile():
    c = large()
    c.outlined(polygon([(16, 6), (60, 6), (82, 28), (82, 94), (16, 94)]), WHITE)
    c.outlined(polygon([(60, 6), (60, 28), (82, 28)]), PAPER_GREY)
    for y, end in ((22, 50), (36, 70), (48, 70), (60, 70), (72, 70)):
        c.fill(line(26, y, end, y, 4.5), PAPER_GREY)
    cross = line(44, 46, 86, 88, 12) | line(86, 46, 44, 88, 12)
    c.outlined(cross, RED)
    return c


def up():
    c = small()
    c.outlined(verticalArrow(50, 8, 92, 32, 80, 42), BLUE)
    return c


def down():
    c = small()
    c.outlined(verticalArrow(50, 92, 8, 32, 80, 42), BLUE)
    return c


def plus():
    c = small()
    c.outlined(roundRect(39, 10, 61, 90, 3) | roundRect(10, 39, 90, 61, 3), BLUE)
    return c


def minus():
    c = small()
    c.outlined(roundRect(10, 39, 90, 61, 3), BLUE)
    return c


BITMAPS = {
    "load.png": load,
    "unload.png": unload,
    "change_objective.png": changeObjective,
    "run_mosaic.png": runMosaic,
    "stop_mosaic.png": stopMosaic,
    "centre_view.png": centreView,
    "erase_tiles.png": eraseTiles,
    "erase_tiles-active.png": eraseTilesActive,
    "snap_image.png": snapImage,
    "broken-file.png": brokenFile,
    "up.png": up,
    "down.png": down,
    "plus.png": plus,
    "minus.png": minus,
}


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, draw in BITMAPS.items():
        with open(os.path.join(OUT_DIR, name), "wb") as f:
            f.write(draw().png())


if __name__ == "__main__":
    main()
