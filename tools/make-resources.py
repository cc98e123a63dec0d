#!/usr/bin/python3
"""Draws the program's bitmaps, icons and cursors and synthesises its two
sounds into ui/resources/, and writes ui/resources/medra.qrc listing them.

Run again after changing a picture: tools/make-resources.py
The output is committed; the build only compiles it in.

Bitmaps: drawn 4x oversized and reduced, antialiased against a dark matte;
every pixel no shape touches gets the key colour (magenta), which is also the
top-left pixel, so the drawing code leaves those pixels out.
Icons and cursors: the same shapes with a real alpha channel.
"""
import math
import os
import struct
import wave
import zlib

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "resources")
SS = 4  # supersampling factor
KEY = (255, 0, 255)
MATTE = (45, 45, 45)

LIGHT = (215, 215, 215)
WHITE = (255, 255, 255)
GREY = (150, 150, 150)
RED = (220, 60, 60)
GREEN = (70, 190, 90)
BLUE = (70, 140, 230)
ORANGE = (240, 150, 40)
YELLOW = (240, 210, 80)
DARK = (30, 30, 30)

# 5 x 7 pixel letters for the few texts on badges and the logo.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "I": ["111", "010", "010", "010", "010", "010", "111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "1": ["010", "110", "010", "010", "010", "010", "111"],
    "2": ["01110", "10001", "00001", "00110", "01000", "10000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
}


class Picture:
    """A w x h picture drawn in pixel coordinates (floats allowed)."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rgb = np.zeros((h * SS, w * SS, 3))
        self.cover = np.zeros((h * SS, w * SS))
        ys, xs = np.mgrid[0:h * SS, 0:w * SS]
        self.x = (xs + 0.5) / SS
        self.y = (ys + 0.5) / SS

    def paint(self, mask, colour):
        self.rgb[mask] = colour
        self.cover[mask] = 1

    def rect(self, x1, y1, x2, y2, colour):
        self.paint((self.x >= x1) & (self.x < x2) & (self.y >= y1) & (self.y < y2), colour)

    def frame(self, x1, y1, x2, y2, width, colour):
        outer = (self.x >= x1) & (self.x < x2) & (self.y >= y1) & (self.y < y2)
        inner = (self.x >= x1 + width) & (self.x < x2 - width) & (self.y >= y1 + width) & (self.y < y2 - width)
        self.paint(outer & ~inner, colour)

    def circle(self, cx, cy, r, colour):
        self.paint((self.x - cx) ** 2 + (self.y - cy) ** 2 <= r * r, colour)

    def ring(self, cx, cy, r, width, colour, start=None, end=None):
        d = np.sqrt((self.x - cx) ** 2 + (self.y - cy) ** 2)
        mask = (d <= r + width / 2) & (d >= r - width / 2)
        if start is not None:
            a = np.degrees(np.arctan2(-(self.y - cy), self.x - cx)) % 360
            if start <= end:
                mask &= (a >= start) & (a <= end)
            else:
                mask &= (a >= start) | (a <= end)
        self.paint(mask, colour)

    def line(self, x1, y1, x2, y2, width, colour):
        dx, dy = x2 - x1, y2 - y1
        length2 = dx * dx + dy * dy or 1e-9
        t = np.clip(((self.x - x1) * dx + (self.y - y1) * dy) / length2, 0, 1)
        d2 = (self.x - x1 - t * dx) ** 2 + (self.y - y1 - t * dy) ** 2
        self.paint(d2 <= (width / 2) ** 2, colour)

    def polyline(self, points, width, colour):
        for a, b in zip(points, points[1:]):
            self.line(a[0], a[1], b[0], b[1], width, colour)

    def polygon(self, points, colour):
        inside = np.zeros(self.x.shape, dtype=bool)
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if y1 == y2:
                continue
            crosses = ((self.y >= min(y1, y2)) & (self.y < max(y1, y2)))
            xi = x1 + (self.y - y1) * (x2 - x1) / (y2 - y1)
            inside ^= crosses & (self.x < xi)
        self.paint(inside, colour)

    def text(self, s, x, y, scale, colour):
        for ch in s:
            rows = FONT[ch]
            for r, row in enumerate(rows):
                for c, bit in enumerate(row):
                    if bit == "1":
                        self.rect(x + c * scale, y + r * scale, x + (c + 1) * scale, y + (r + 1) * scale, colour)
            x += (len(rows[0]) + 1) * scale

    @staticmethod
    def text_width(s, scale):
        return sum((len(FONT[ch][0]) + 1) * scale for ch in s) - scale

    def reduce(self):
        cover = self.cover.reshape(self.h, SS, self.w, SS).mean(axis=(1, 3))
        rgb = (self.rgb * self.cover[..., None]).reshape(self.h, SS, self.w, SS, 3).sum(axis=(1, 3))
        rgb = rgb / np.maximum(self.cover.reshape(self.h, SS, self.w, SS).sum(axis=(1, 3)), 1e-9)[..., None]
        return rgb, cover

    def keyed(self):
        """RGB pixels, antialiased against the matte, key colour where nothing is."""
        rgb, cover = self.reduce()
        out = rgb * cover[..., None] + np.array(MATTE) * (1 - cover[..., None])
        out = np.clip(np.rint(out), 0, 255).astype(np.uint8)
        out[cover < 0.2] = KEY
        # No drawn pixel may equal the key by chance.
        drawn = cover >= 0.2
        same = drawn & np.all(out == np.array(KEY, dtype=np.uint8), axis=2)
        out[same] = (254, 0, 254)
        out[0, 0] = KEY
        return out

    def rgba(self):
        rgb, cover = self.reduce()
        a = np.clip(np.rint(cover * 255), 0, 255).astype(np.uint8)
        return np.dstack([np.clip(np.rint(rgb), 0, 255).astype(np.uint8), a])


def write_png(path, pixels):
    h, w, channels = pixels.shape
    colour_type = 2 if channels == 3 else 6
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- pictograms (drawn into a square box of side s at (ox, oy)) ----

def play(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.3, oy + s * 0.2), (ox + s * 0.8, oy + s * 0.5), (ox + s * 0.3, oy + s * 0.8)], colour)


def pause(p, ox, oy, s, colour):
    p.rect(ox + s * 0.28, oy + s * 0.22, ox + s * 0.43, oy + s * 0.78, colour)
    p.rect(ox + s * 0.57, oy + s * 0.22, ox + s * 0.72, oy + s * 0.78, colour)


def stop(p, ox, oy, s, colour):
    p.rect(ox + s * 0.27, oy + s * 0.27, ox + s * 0.73, oy + s * 0.73, colour)


def record(p, ox, oy, s, colour):
    p.circle(ox + s / 2, oy + s / 2, s * 0.25, colour)


def cross(p, ox, oy, s, colour, width=None):
    w = width or max(1.5, s * 0.1)
    p.line(ox + s * 0.28, oy + s * 0.28, ox + s * 0.72, oy + s * 0.72, w, colour)
    p.line(ox + s * 0.72, oy + s * 0.28, ox + s * 0.28, oy + s * 0.72, w, colour)


def plus(p, ox, oy, s, colour):
    w = max(2, s * 0.14)
    p.line(ox + s * 0.5, oy + s * 0.2, ox + s * 0.5, oy + s * 0.8, w, colour)
    p.line(ox + s * 0.2, oy + s * 0.5, ox + s * 0.8, oy + s * 0.5, w, colour)


def check(p, ox, oy, s, colour):
    p.polyline([(ox + s * 0.2, oy + s * 0.52), (ox + s * 0.42, oy + s * 0.74), (ox + s * 0.8, oy + s * 0.28)], max(2, s * 0.13), colour)


def pencil(p, ox, oy, s, colour):
    p.line(ox + s * 0.3, oy + s * 0.7, ox + s * 0.75, oy + s * 0.25, max(2, s * 0.16), colour)
    p.polygon([(ox + s * 0.2, oy + s * 0.8), (ox + s * 0.24, oy + s * 0.62), (ox + s * 0.38, oy + s * 0.76)], colour)


def bin_(p, ox, oy, s, colour):
    p.rect(ox + s * 0.25, oy + s * 0.22, ox + s * 0.75, oy + s * 0.3, colour)
    p.rect(ox + s * 0.42, oy + s * 0.15, ox + s * 0.58, oy + s * 0.22, colour)
    p.polygon([(ox + s * 0.3, oy + s * 0.34), (ox + s * 0.7, oy + s * 0.34), (ox + s * 0.66, oy + s * 0.85), (ox + s * 0.34, oy + s * 0.85)], colour)


def disk(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.2, oy + s * 0.2), (ox + s * 0.7, oy + s * 0.2), (ox + s * 0.8, oy + s * 0.3), (ox + s * 0.8, oy + s * 0.8), (ox + s * 0.2, oy + s * 0.8)], colour)
    p.rect(ox + s * 0.32, oy + s * 0.2, ox + s * 0.62, oy + s * 0.36, DARK)
    p.rect(ox + s * 0.3, oy + s * 0.52, ox + s * 0.7, oy + s * 0.8, DARK)


def folder(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.15, oy + s * 0.25), (ox + s * 0.42, oy + s * 0.25), (ox + s * 0.48, oy + s * 0.32), (ox + s * 0.85, oy + s * 0.32), (ox + s * 0.85, oy + s * 0.78), (ox + s * 0.15, oy + s * 0.78)], colour)


def page(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.25, oy + s * 0.12), (ox + s * 0.6, oy + s * 0.12), (ox + s * 0.78, oy + s * 0.3), (ox + s * 0.78, oy + s * 0.88), (ox + s * 0.25, oy + s * 0.88)], colour)
    for k in range(3):
        p.rect(ox + s * 0.34, oy + s * (0.45 + k * 0.12), ox + s * 0.68, oy + s * (0.5 + k * 0.12), DARK)


def person(p, ox, oy, s, colour):
    p.circle(ox + s * 0.5, oy + s * 0.32, s * 0.16, colour)
    p.polygon([(ox + s * 0.22, oy + s * 0.88), (ox + s * 0.28, oy + s * 0.6), (ox + s * 0.72, oy + s * 0.6), (ox + s * 0.78, oy + s * 0.88)], colour)


def clock(p, ox, oy, s, colour):
    p.ring(ox + s / 2, oy + s / 2, s * 0.3, max(1.5, s * 0.07), colour)
    p.line(ox + s / 2, oy + s / 2, ox + s / 2, oy + s * 0.3, max(1.5, s * 0.06), colour)
    p.line(ox + s / 2, oy + s / 2, ox + s * 0.65, oy + s * 0.55, max(1.5, s * 0.06), colour)


def recent_files(p, ox, oy, s, colour):
    """Two pages stacked behind the front one: the files opened before."""
    for k in (2, 1):
        d = s * 0.09 * k
        p.frame(ox + s * 0.2 + d, oy + s * 0.16 - d, ox + s * 0.62 + d, oy + s * 0.78 - d, max(1.2, s * 0.04), GREY if k == 2 else colour)
    p.rect(ox + s * 0.2, oy + s * 0.22, ox + s * 0.62, oy + s * 0.86, colour)
    for k in range(3):
        p.rect(ox + s * 0.27, oy + s * (0.38 + k * 0.13), ox + s * 0.55, oy + s * (0.43 + k * 0.13), DARK)


def gear(p, ox, oy, s, colour):
    cx, cy = ox + s / 2, oy + s / 2
    for k in range(8):
        a = k * math.pi / 4
        p.line(cx + math.cos(a) * s * 0.18, cy + math.sin(a) * s * 0.18, cx + math.cos(a) * s * 0.36, cy + math.sin(a) * s * 0.36, s * 0.11, colour)
    p.ring(cx, cy, s * 0.21, s * 0.12, colour)


def curved_arrow(p, ox, oy, s, colour, left):
    cx, cy = ox + s / 2, oy + s * 0.55
    p.ring(cx, cy, s * 0.24, max(2, s * 0.08), colour, 0, 180)
    if left:
        tip = cx - s * 0.24
        p.polygon([(tip - s * 0.13, cy - s * 0.02), (tip + s * 0.13, cy - s * 0.02), (tip, cy + s * 0.16)], colour)
    else:
        tip = cx + s * 0.24
        p.polygon([(tip - s * 0.13, cy - s * 0.02), (tip + s * 0.13, cy - s * 0.02), (tip, cy + s * 0.16)], colour)


def triangle_left(p, ox, oy, s, colour, x0=0.62):
    p.polygon([(ox + s * x0, oy + s * 0.28), (ox + s * (x0 - 0.27), oy + s * 0.5), (ox + s * x0, oy + s * 0.72)], colour)


def triangle_right(p, ox, oy, s, colour, x0=0.38):
    p.polygon([(ox + s * x0, oy + s * 0.28), (ox + s * (x0 + 0.27), oy + s * 0.5), (ox + s * x0, oy + s * 0.72)], colour)


def wave_line(p, x1, x2, cy, amp, width, colour):
    pts = [(x1, cy), (x1 + (x2 - x1) * 0.3, cy), (x1 + (x2 - x1) * 0.4, cy - amp), (x1 + (x2 - x1) * 0.5, cy + amp * 0.6),
           (x1 + (x2 - x1) * 0.58, cy), (x2, cy)]
    p.polyline(pts, width, colour)


def eye(p, ox, oy, s, colour):
    p.ring(ox + s / 2, oy + s * 0.95, s * 0.55, max(1.2, s * 0.08), colour, 55, 125)
    p.ring(ox + s / 2, oy + s * 0.05, s * 0.55, max(1.2, s * 0.08), colour, 235, 305)
    p.circle(ox + s / 2, oy + s / 2, s * 0.12, colour)


# ---- the bitmaps: id -> (width, height, draw) ----

def square(size, fn, *args):
    def draw(p):
        fn(p, 0, 0, size, *args)
    return (size, size, draw)


def boxed(w, h, glyph, *args):
    """A glyph centred in a w x h image, drawn in a square of the smaller side."""
    s = min(w, h)

    def draw(p):
        glyph(p, (w - s) / 2, (h - s) / 2, s, *args)
    return (w, h, draw)


def badge(w, h, text, colour, arrows=""):
    def draw(p):
        p.rect(0.5, 0.5, w - 0.5, h - 0.5, colour)
        tw = Picture.text_width(text, 1)
        x = (w - tw - (4 if arrows else 0)) // 2
        p.text(text, x, (h - 7) // 2, 1, WHITE)
        if "u" in arrows:
            p.polygon([(w - 5, 6), (w - 2.5, 2.5), (w - 0, 6)], WHITE)
        if "d" in arrows:
            p.polygon([(w - 5, h - 6), (w - 2.5, h - 2.5), (w - 0, h - 6)], WHITE)
    return (w, h, draw)


def letter_badge(text, colour):
    def draw(p):
        p.circle(7, 7, 6.5, colour)
        p.text(text, (14 - Picture.text_width(text, 1)) / 2, 3.5, 1, WHITE)
    return (14, 14, draw)


def numbered(n):
    def draw(p):
        p.circle(8, 8, 7.5, GREY)
        p.text(str(n), (16 - Picture.text_width(str(n), 1)) / 2, 4.5, 1, DARK)
    return (16, 16, draw)


def logo(p):
    p.polyline([(1, 11), (6, 11), (8, 4), (11, 18), (13, 11), (18, 11)], 1.6, RED)
    p.text("MEDRA", 22, 4, 2, WHITE)


def monitor(p, ox, oy, s, colour):
    p.frame(ox + s * 0.15, oy + s * 0.2, ox + s * 0.85, oy + s * 0.7, max(1.5, s * 0.06), colour)
    p.rect(ox + s * 0.4, oy + s * 0.7, ox + s * 0.6, oy + s * 0.8, colour)
    wave_line(p, ox + s * 0.22, ox + s * 0.78, oy + s * 0.47, s * 0.13, max(1.2, s * 0.04), GREEN)


def csv(p, ox, oy, s, colour):
    page(p, ox, oy, s, colour)
    p.rect(ox + s * 0.3, oy + s * 0.3, ox + s * 0.74, oy + s * 0.72, colour)
    p.text("CSV", ox + s * 0.5 - Picture.text_width("CSV", 1) / 2, oy + s * 0.42, 1, DARK)


def save_selection(p, ox, oy, s, colour):
    disk(p, ox + s * 0.1, oy + s * 0.1, s * 0.8, colour)
    p.polyline([(ox + s * 0.12, oy + s * 0.1), (ox + s * 0.05, oy + s * 0.1), (ox + s * 0.05, oy + s * 0.9), (ox + s * 0.12, oy + s * 0.9)], 1.5, YELLOW)
    p.polyline([(ox + s * 0.88, oy + s * 0.1), (ox + s * 0.95, oy + s * 0.1), (ox + s * 0.95, oy + s * 0.9), (ox + s * 0.88, oy + s * 0.9)], 1.5, YELLOW)


def save_as(p, ox, oy, s, colour):
    disk(p, ox, oy, s, colour)
    pencil(p, ox + s * 0.35, oy + s * 0.35, s * 0.6, YELLOW)


def time_shift(p, ox, oy, s, colour):
    clock(p, ox - s * 0.08, oy, s, colour)
    p.polygon([(ox + s * 0.78, oy + s * 0.62), (ox + s * 0.95, oy + s * 0.75), (ox + s * 0.78, oy + s * 0.88)], YELLOW)


def crop(p, ox, oy, s, colour):
    w = max(2, s * 0.08)
    p.polyline([(ox + s * 0.32, oy + s * 0.15), (ox + s * 0.32, oy + s * 0.68), (ox + s * 0.85, oy + s * 0.68)], w, colour)
    p.polyline([(ox + s * 0.15, oy + s * 0.32), (ox + s * 0.68, oy + s * 0.32), (ox + s * 0.68, oy + s * 0.85)], w, colour)


def events(p, ox, oy, s, colour):
    p.line(ox + s * 0.3, oy + s * 0.18, ox + s * 0.3, oy + s * 0.85, max(2, s * 0.06), colour)
    p.polygon([(ox + s * 0.32, oy + s * 0.18), (ox + s * 0.78, oy + s * 0.3), (ox + s * 0.32, oy + s * 0.45)], ORANGE)


def funnel(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.18, oy + s * 0.2), (ox + s * 0.82, oy + s * 0.2), (ox + s * 0.56, oy + s * 0.5), (ox + s * 0.56, oy + s * 0.82), (ox + s * 0.44, oy + s * 0.75), (ox + s * 0.44, oy + s * 0.5)], colour)


def devices(p, ox, oy, s, colour):
    p.frame(ox + s * 0.15, oy + s * 0.22, ox + s * 0.55, oy + s * 0.55, max(1.5, s * 0.05), colour)
    p.frame(ox + s * 0.45, oy + s * 0.45, ox + s * 0.85, oy + s * 0.78, max(1.5, s * 0.05), colour)
    p.rect(ox + s * 0.2, oy + s * 0.6, ox + s * 0.4, oy + s * 0.65, colour)


def fit(p, ox, oy, s, colour):
    w = max(2, s * 0.07)
    p.line(ox + s * 0.22, oy + s * 0.5, ox + s * 0.78, oy + s * 0.5, w, colour)
    triangle_left(p, ox, oy, s, colour, 0.4)
    triangle_right(p, ox, oy, s, colour, 0.6)
    p.line(ox + s * 0.12, oy + s * 0.25, ox + s * 0.12, oy + s * 0.75, w, colour)
    p.line(ox + s * 0.88, oy + s * 0.25, ox + s * 0.88, oy + s * 0.75, w, colour)


def first(p, ox, oy, s, colour):
    p.rect(ox + s * 0.24, oy + s * 0.28, ox + s * 0.31, oy + s * 0.72, colour)
    triangle_left(p, ox, oy, s, colour, 0.58)
    triangle_left(p, ox, oy, s, colour, 0.8)


def last(p, ox, oy, s, colour):
    p.rect(ox + s * 0.69, oy + s * 0.28, ox + s * 0.76, oy + s * 0.72, colour)
    triangle_right(p, ox, oy, s, colour, 0.42)
    triangle_right(p, ox, oy, s, colour, 0.2)


def eye_slashed(p, ox, oy, s, colour):
    eye(p, ox, oy, s, colour)
    p.line(ox + s * 0.2, oy + s * 0.8, ox + s * 0.8, oy + s * 0.2, max(1.2, s * 0.08), colour)


def window_close(p):
    p.line(18, 10, 28, 20, 1.1, WHITE)
    p.line(28, 10, 18, 20, 1.1, WHITE)


def window_max(p):
    p.frame(18, 10, 28, 20, 1, WHITE)


def window_min(p):
    p.rect(18, 15, 28, 16, WHITE)


def window_normal(p):
    p.frame(18, 12, 26, 20, 1, WHITE)
    p.polyline([(20.5, 12), (20.5, 9.5), (28.5, 9.5), (28.5, 17.5), (26, 17.5)], 1, WHITE)


def separator(p):
    p.rect(4, 8, 5, 36, GREY)


def follow(p, ox, oy, s, colour):
    p.line(ox + s * 0.5, oy + s * 0.15, ox + s * 0.5, oy + s * 0.6, max(2, s * 0.1), colour)
    p.polygon([(ox + s * 0.3, oy + s * 0.5), (ox + s * 0.7, oy + s * 0.5), (ox + s * 0.5, oy + s * 0.72)], colour)
    p.rect(ox + s * 0.2, oy + s * 0.78, ox + s * 0.8, oy + s * 0.85, colour)


def copy_pages(p, ox, oy, s, colour):
    p.frame(ox + s * 0.2, oy + s * 0.15, ox + s * 0.62, oy + s * 0.65, max(1.5, s * 0.07), colour)
    p.rect(ox + s * 0.38, oy + s * 0.35, ox + s * 0.8, oy + s * 0.85, colour)


def renew(p, ox, oy, s, colour):
    p.ring(ox + s / 2, oy + s / 2, s * 0.28, max(2, s * 0.09), colour, 120, 60)
    p.polygon([(ox + s * 0.62, oy + s * 0.1), (ox + s * 0.8, oy + s * 0.3), (ox + s * 0.56, oy + s * 0.36)], colour)


def home(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.5, oy + s * 0.15), (ox + s * 0.85, oy + s * 0.5), (ox + s * 0.15, oy + s * 0.5)], colour)
    p.rect(ox + s * 0.25, oy + s * 0.5, ox + s * 0.75, oy + s * 0.85, colour)
    p.rect(ox + s * 0.44, oy + s * 0.62, ox + s * 0.56, oy + s * 0.85, DARK)


def mc(p, ox, oy, s, colour):
    p.text("MC", ox + s / 2 - Picture.text_width("MC", 1) / 2, oy + s / 2 - 3.5, 1, colour)


def expand(p, ox, oy, s, colour):
    p.polygon([(ox + s * 0.25, oy + s * 0.35), (ox + s * 0.75, oy + s * 0.35), (ox + s * 0.5, oy + s * 0.7)], colour)


def collapse(p, ox, oy, s, colour):
    triangle_right(p, ox, oy, s, colour, 0.35)


TOOL = 44  # toolbar, pane toggle and bottom bar images
ROW = 18   # device-header and track-name buttons

BITMAPS = {
    # main toolbar
    202: square(TOOL, monitor, LIGHT),
    123: square(TOOL, person, LIGHT),
    194: (9, TOOL, separator),
    170: square(TOOL, folder, YELLOW),
    241: square(TOOL, recent_files, LIGHT),
    175: square(TOOL, disk, LIGHT),
    177: square(TOOL, save_as, LIGHT),
    350: square(TOOL, csv, LIGHT),
    181: square(TOOL, save_selection, LIGHT),
    101: square(TOOL, time_shift, LIGHT),
    357: square(TOOL, curved_arrow, LIGHT, True),
    358: square(TOOL, curved_arrow, LIGHT, False),
    178: square(TOOL, crop, LIGHT),
    237: square(TOOL, bin_, LIGHT),
    169: square(TOOL, gear, LIGHT),
    # pane toggles and fit
    172: square(TOOL, events, LIGHT),
    189: square(TOOL, funnel, LIGHT),
    247: square(TOOL, devices, LIGHT),
    234: square(TOOL, fit, LIGHT),
    # bottom bar (active images: 319 while playing, 320 while recording)
    157: square(TOOL, play, LIGHT),
    319: square(TOOL, pause, GREEN),
    161: square(TOOL, stop, LIGHT),
    168: square(TOOL, record, RED),
    320: square(TOOL, record, (255, 90, 90)),
    354: square(TOOL, triangle_left, LIGHT),
    353: square(TOOL, triangle_right, LIGHT),
    305: square(TOOL, first, LIGHT),
    303: square(TOOL, last, LIGHT),
    # device-header and track-name buttons
    200: square(ROW, cross, WHITE),
    205: square(ROW, eye_slashed, WHITE),
    206: square(ROW, eye, WHITE),
    268: square(ROW, pencil, WHITE),
    # window buttons (caption strip)
    227: (46, 30, window_close),
    230: (46, 30, window_normal),
    228: (46, 30, window_max),
    229: (46, 30, window_min),
    # tab strip
    107: square(20, cross, WHITE),
    108: square(20, pencil, WHITE),
    106: boxed(28, 32, plus, LIGHT),
    111: boxed(28, 32, triangle_left, LIGHT),
    110: boxed(28, 32, triangle_right, LIGHT),
    # tab symbols
    104: square(22, page, LIGHT),
    317: square(22, person, GREEN),
    102: square(22, person, GREY),
    322: (84, 22, logo),
    # device badges
    225: badge(25, 14, "ON", (40, 150, 60)),
    244: badge(25, 14, "ON", (40, 150, 60), "u"),
    245: badge(25, 14, "ON", (40, 150, 60), "d"),
    246: badge(25, 14, "ON", (40, 150, 60), "ud"),
    285: badge(32, 14, "OFF", (200, 50, 50)),
    226: badge(32, 14, "CON", (230, 130, 30)),
    # panes
    269: square(24, plus, GREEN),
    287: square(24, plus, WHITE),
    296: square(24, plus, BLUE),
    297: square(24, check, GREEN),
    337: square(24, pencil, WHITE),
    331: square(36, pencil, WHITE),
    330: square(36, cross, WHITE),
    333: square(36, play, WHITE),
    332: square(36, stop, WHITE),
    212: letter_badge("I", BLUE),
    213: letter_badge("O", GREEN),
    356: square(24, cross, WHITE),
    314: square(24, bin_, WHITE),
    315: square(24, disk, WHITE),
    344: square(24, follow, WHITE),
    # settings dialog image buttons
    116: square(24, pencil, LIGHT),
    117: square(24, folder, YELLOW),
    275: square(24, home, LIGHT),
    346: square(24, mc, LIGHT),
    1014: square(24, copy_pages, LIGHT),
    1015: square(24, renew, LIGHT),
    # small symbols
    113: square(16, expand, LIGHT),
    114: square(16, collapse, LIGHT),
}
for n, bid in enumerate(range(216, 225), start=1):
    BITMAPS[bid] = numbered(n)


def app_symbol(p, s, dot=None):
    p.circle(s / 2, s / 2, s * 0.47, (35, 60, 90))
    wave_line(p, s * 0.12, s * 0.88, s * 0.55, s * 0.3, max(1.5, s * 0.07), WHITE)
    if dot is not None:
        p.circle(s * 0.78, s * 0.22, s * 0.08 + dot * s * 0.03, RED)


ICONS = {128: None, 279: None}
for frame, iid in enumerate([265, 266, 267, 268, 269]):
    ICONS[iid] = frame


def double_arrow(p, vertical):
    def arrow(colour, grow):
        if vertical:
            p.line(16, 6, 16, 26, 2 + 2 * grow, colour)
            p.polygon([(16, 2 - grow), (22 + grow, 9 + grow / 2), (10 - grow, 9 + grow / 2)], colour)
            p.polygon([(16, 30 + grow), (22 + grow, 23 - grow / 2), (10 - grow, 23 - grow / 2)], colour)
        else:
            p.line(6, 16, 26, 16, 2 + 2 * grow, colour)
            p.polygon([(2 - grow, 16), (9 + grow / 2, 22 + grow), (9 + grow / 2, 10 - grow)], colour)
            p.polygon([(30 + grow, 16), (23 - grow / 2, 22 + grow), (23 - grow / 2, 10 - grow)], colour)
    arrow(WHITE, 1.2)
    arrow((0, 0, 0), 0)


CURSORS = {233: True, 234: False}  # 233 vertical resize, 234 horizontal resize


def tone(path, parts, rate=22050):
    """parts: (frequency Hz, seconds, amplitude 0..1), each with a short fade."""
    samples = []
    for freq, seconds, amp in parts:
        n = int(rate * seconds)
        for i in range(n):
            t = i / rate
            env = min(1.0, i / (rate * 0.005)) * math.exp(-4.0 * t / seconds)
            samples.append(amp * env * math.sin(2 * math.pi * freq * t))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32000)) for s in samples))


def main():
    for sub in ("bitmaps", "icons", "cursors", "sounds"):
        os.makedirs(os.path.join(ROOT, sub), exist_ok=True)
    files = []
    for bid, (w, h, draw) in sorted(BITMAPS.items()):
        p = Picture(w, h)
        draw(p)
        name = f"bitmaps/{bid}.png"
        write_png(os.path.join(ROOT, name), p.keyed())
        files.append(name)
    for iid, frame in sorted(ICONS.items()):
        p = Picture(32, 32)
        app_symbol(p, 32, frame)
        name = f"icons/{iid}.png"
        write_png(os.path.join(ROOT, name), p.rgba())
        files.append(name)
    for cid, vertical in sorted(CURSORS.items()):
        p = Picture(32, 32)
        double_arrow(p, vertical)
        name = f"cursors/{cid}.png"
        write_png(os.path.join(ROOT, name), p.rgba())
        files.append(name)
    # 302: the event sound (two rising notes); 349: the deletion sound (one low note)
    tone(os.path.join(ROOT, "sounds/302.wav"), [(880, 0.12, 0.5), (1320, 0.2, 0.5)])
    tone(os.path.join(ROOT, "sounds/349.wav"), [(330, 0.15, 0.5)])
    files += ["sounds/302.wav", "sounds/349.wav"]
    with open(os.path.join(ROOT, "medra.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in files:
            f.write(f"  <file>{name}</file>\n")
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
