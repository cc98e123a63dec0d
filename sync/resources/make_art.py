#!/usr/bin/python3
"""Draws MedraSync's own pictures (run by hand when the artwork changes;
the PNG files it writes are committed and compiled in through sync.qrc).

icons/128.png, icons/134.png  the tool's symbol: a computer display (32 x 32)
icons/135..139.png           the symbol revealed from the top down (32 x 32)
icons/131.png                a grey folder on light grey 0xF0F0F0 (16 x 16)
icons/132.png                a user silhouette on 0xF0F0F0 (20 x 20)
icons/133.png                a padlock on 0xF0F0F0 (20 x 20)
bitmaps/141.png              closed and open folder strip on white (32 x 16)
bitmaps/143.png              a server rack on white (20 x 20)
"""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
GREY_BG = (0xF0, 0xF0, 0xF0)
WHITE = (255, 255, 255)


def save(img, sub, name):
    os.makedirs(os.path.join(HERE, sub), exist_ok=True)
    img.save(os.path.join(HERE, sub, name))


def display_symbol():
    img = Image.new("RGB", (32, 32), (0xF0, 0xF0, 0xF0))
    d = ImageDraw.Draw(img)
    d.rectangle([2, 3, 29, 22], fill=(0x30, 0x40, 0x58))          # bezel
    d.rectangle([4, 5, 27, 20], fill=(0x2E, 0x8B, 0xD8))          # screen
    d.line([6, 15, 10, 15, 12, 9, 15, 19, 18, 12, 20, 15, 25, 15], fill=WHITE, width=1)
    d.rectangle([13, 23, 18, 26], fill=(0x50, 0x5A, 0x68))        # neck
    d.rectangle([8, 27, 23, 29], fill=(0x30, 0x40, 0x58))         # foot
    return img


def main():
    sym = display_symbol()
    save(sym, "icons", "128.png")
    save(sym, "icons", "134.png")
    # Frames: the symbol uncovered from the top, row counts growing.
    for i, rows in enumerate([5, 11, 16, 22, 28]):
        frame = Image.new("RGB", (32, 32), (0xF0, 0xF0, 0xF0))
        frame.paste(sym.crop((0, 0, 32, rows)), (0, 0))
        save(frame, "icons", "%d.png" % (135 + i))

    folder = Image.new("RGB", (16, 16), GREY_BG)
    d = ImageDraw.Draw(folder)
    d.rectangle([1, 3, 6, 5], fill=(0x90, 0x90, 0x90))
    d.rectangle([1, 5, 14, 13], fill=(0xA8, 0xA8, 0xA8), outline=(0x70, 0x70, 0x70))
    save(folder, "icons", "131.png")

    user = Image.new("RGB", (20, 20), GREY_BG)
    d = ImageDraw.Draw(user)
    d.ellipse([6, 1, 13, 8], fill=(0x40, 0x60, 0x90))
    d.pieslice([2, 9, 17, 26], 180, 360, fill=(0x40, 0x60, 0x90))
    save(user, "icons", "132.png")

    lock = Image.new("RGB", (20, 20), GREY_BG)
    d = ImageDraw.Draw(lock)
    d.arc([5, 1, 14, 12], 180, 360, fill=(0x60, 0x60, 0x60), width=2)
    d.line([5, 6, 5, 9], fill=(0x60, 0x60, 0x60), width=2)
    d.line([13, 6, 13, 9], fill=(0x60, 0x60, 0x60), width=2)
    d.rectangle([3, 9, 16, 18], fill=(0xD8, 0xA0, 0x20), outline=(0x90, 0x68, 0x10))
    d.rectangle([9, 12, 10, 15], fill=(0x50, 0x38, 0x08))
    save(lock, "icons", "133.png")

    strip = Image.new("RGB", (32, 16), WHITE)
    d = ImageDraw.Draw(strip)
    d.rectangle([1, 3, 6, 5], fill=(0xD0, 0xA0, 0x30))
    d.rectangle([1, 5, 14, 13], fill=(0xF0, 0xC8, 0x50), outline=(0xA0, 0x78, 0x20))
    d.rectangle([17, 3, 22, 5], fill=(0xD0, 0xA0, 0x30))
    d.rectangle([17, 5, 29, 13], fill=(0xD8, 0xA8, 0x38), outline=(0xA0, 0x78, 0x20))
    d.polygon([(19, 8), (31, 8), (29, 13), (17, 13)], fill=(0xF8, 0xD8, 0x70), outline=(0xA0, 0x78, 0x20))
    save(strip, "bitmaps", "141.png")

    rack = Image.new("RGB", (20, 20), WHITE)
    d = ImageDraw.Draw(rack)
    d.rectangle([3, 1, 16, 18], fill=(0x50, 0x50, 0x58), outline=(0x20, 0x20, 0x28))
    for y in (3, 8, 13):
        d.rectangle([5, y, 14, y + 3], fill=(0x80, 0x80, 0x88))
        d.point((6, y + 1), fill=(0x30, 0xE0, 0x30))
    save(rack, "bitmaps", "143.png")


if __name__ == "__main__":
    main()
