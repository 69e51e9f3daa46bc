#!/usr/bin/python3
"""Draws Greyloom's icon as PNG at 16, 32, 48, 64, 128 and 256 pixels (Debian's python3-pil).

The same picture as org.greyloom.Greyloom.svg: a dark frame holding a gray ramp, crossed by the
orange transfer curve. From 32 pixels on it is the SVG's geometry, drawn four times larger and
scaled down; at 16 pixels each part is drawn on the pixel grid, so the frame, the ramp and the
curve keep whole pixels of their own.  Run it from this folder after changing the SVG.
"""
from PIL import Image, ImageDraw

ORANGE = (0xE0, 0x86, 0x2A, 255)
INK = (0x20, 0x25, 0x2A, 255)


def bezier(p0, p1, p2, p3, steps=48):
    points = []
    for i in range(steps + 1):
        t = i / steps
        a, b, c, d = (1 - t) ** 3, 3 * (1 - t) ** 2 * t, 3 * (1 - t) * t * t, t**3
        points.append((a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
                       a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]))
    return points


def large(size):
    k = 4 * size / 128  # SVG units to pixels of the 4x canvas
    im = Image.new("RGBA", (4 * size, 4 * size), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    s = lambda *v: [x * k for x in v]
    d.rounded_rectangle(s(8, 8, 120, 120), radius=14 * k, fill=(0x3A, 0x3F, 0x44, 255))
    d.rounded_rectangle(s(20, 20, 108, 108), radius=4 * k, fill=(0xD9, 0xDC, 0xDF, 255))
    top, bottom = 28 * k, 100 * k
    for y in range(int(top), int(bottom)):
        v = round(255 * (bottom - y) / (bottom - top))
        d.line([(28 * k, y), (46 * k, y)], fill=(v, v, v, 255))
    d.rectangle(s(28, 28, 46, 100), outline=INK, width=max(1, round(2 * k)))
    step = [(54 * k, 100 * k), (54 * k, 92 * k)] + [
        (x * k, y * k) for x, y in bezier((54, 92), (70, 92), (74, 36), (100, 36))
    ] + [(100 * k, 28 * k)]
    d.line(step, fill=INK, width=max(1, round(3 * k)), joint="curve")
    d.line(s(54, 100, 100, 100), fill=INK, width=max(1, round(2 * k)))
    curve = [(x * k, y * k) for x, y in bezier((54, 100), (68, 98), (86, 72), (100, 28))]
    d.line(curve, fill=ORANGE, width=max(1, round(5 * k)), joint="curve")
    return im.resize((size, size), Image.LANCZOS)


def small():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rounded_rectangle([0, 0, 15, 15], radius=3, fill=(0x3A, 0x3F, 0x44, 255))
    d.rectangle([2, 2, 13, 13], fill=(0xD9, 0xDC, 0xDF, 255))
    for y in range(3, 13):  # the ramp: white at the top, black at the bottom
        v = round(255 * (12 - y) / 9)
        d.line([(3, y), (5, y)], fill=(v, v, v, 255))
    d.line([(7, 12), (12, 12)], fill=INK)
    d.line([(7, 12), (9, 10), (10, 8), (11, 6), (12, 3)], fill=ORANGE, width=2)
    return im


if __name__ == "__main__":
    small().save("16.png")
    for size in (32, 48, 64, 128, 256):
        large(size).save(f"{size}.png")
