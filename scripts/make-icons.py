#!/usr/bin/env python3
"""Draws the application's icons into config/icons (or the folder given): 32x32.png,
128x128.png, 256x256.png, icon.ico (16 to 256 px; also the window icon) and icon.icns.

The mark: a white pointer arrow with a short trail of sparks on a rounded square that runs
from the accent blue to cyan. Drawn at four times the size and scaled down, so edges stay smooth."""
import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter

TOP = (15, 94, 255)       # the accent blue
BOTTOM = (0, 200, 220)    # cyan


def mark(size: int) -> Image.Image:
    s = size * 4
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    # Background: a diagonal gradient clipped to a rounded square.
    grad = Image.new("RGBA", (s, s))
    px = grad.load()
    for y in range(s):
        for x in range(s):
            t = (x + y) / (2 * (s - 1))
            px[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)) + (255,)
    mask = Image.new("L", (s, s), 0)
    inset = round(s * 0.04)
    ImageDraw.Draw(mask).rounded_rectangle(
        (inset, inset, s - 1 - inset, s - 1 - inset), radius=round(s * 0.22), fill=255)
    img.paste(grad, (0, 0), mask)

    # The arrow, with a soft shadow.
    u = s / 100.0
    arrow = [(30, 20), (30, 78), (44, 65), (54, 86), (63, 82), (53, 61), (72, 61)]
    pts = [(x * u, y * u) for x, y in arrow]
    shadow = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    ImageDraw.Draw(shadow).polygon([(x + 2 * u, y + 3 * u) for x, y in pts], fill=(20, 0, 60, 110))
    shadow = shadow.filter(ImageFilter.GaussianBlur(2.5 * u))
    img.alpha_composite(shadow)
    d = ImageDraw.Draw(img)
    d.polygon(pts, fill=(255, 255, 255, 255))

    # Sparks trailing up and to the right of the tip.
    for i, (cx, cy, r) in enumerate([(62, 26, 5.5), (75, 20, 4.0), (84, 31, 3.0)]):
        c = (255, 236, 140, 255) if i == 0 else (255, 255, 255, 230)
        k = [(cx + r * math.cos(a * math.pi / 4) * (1 if a % 2 == 0 else 0.38),
              cy + r * math.sin(a * math.pi / 4) * (1 if a % 2 == 0 else 0.38)) for a in range(8)]
        d.polygon([(x * u, y * u) for x, y in k], fill=c)
    return img.resize((size, size), Image.LANCZOS)


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "config" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    big = mark(1024)
    for n in (32, 128, 256):
        mark(n).save(out / f"{n}x{n}.png", optimize=True)
    # Every size drawn on its own, so the small ones keep their shape.
    ico_sizes = [16, 24, 32, 48, 64, 128, 256]
    mark(256).save(out / "icon.ico", sizes=[(n, n) for n in ico_sizes],
                   append_images=[mark(n) for n in ico_sizes[:-1]])
    big.save(out / "icon.icns")


if __name__ == "__main__":
    main()
