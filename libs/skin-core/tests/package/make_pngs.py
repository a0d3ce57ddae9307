#!/usr/bin/python3
"""Writes PNGs of several colour types and the RGBA pixels Pillow reads from each.

usage: make_pngs.py OUT_DIR   (writes NAME.png and NAME.rgba for each case)
"""
import os
import sys

from PIL import Image


def gradient(mode, size=(19, 7)):
    image = Image.new("RGBA", size)
    image.putdata([((x * 13) % 256, (y * 40) % 256, (x * y * 5) % 256, (x * 20 + y * 9) % 256)
                   for y in range(size[1]) for x in range(size[0])])
    return image if mode == "RGBA" else image.convert(mode)


def main():
    out = sys.argv[1]
    cases = {
        "rgba": (gradient("RGBA"), {}),
        "rgb": (gradient("RGB"), {}),
        "gray": (gradient("L"), {}),
        "gray_alpha": (gradient("LA"), {}),
        "palette": (gradient("RGB").convert("P", palette=Image.ADAPTIVE, colors=16), {}),
        "palette_trns": (gradient("RGB").convert("P", palette=Image.ADAPTIVE, colors=16),
                         {"transparency": 3}),
        "rgba16": (None, {}),
    }
    for name, (image, options) in cases.items():
        path = os.path.join(out, name + ".png")
        if name == "rgba16":
            # 16-bit grey; an 8-bit reader keeps the high byte of each sample.
            values = [(i * 4099) % 65536 for i in range(20)]
            image = Image.new("I;16", (5, 4))
            image.putdata(values)
            image.save(path)
            expected = b"".join(bytes([v >> 8] * 3 + [255]) for v in values)
        else:
            image.save(path, **options)
            expected = Image.open(path).convert("RGBA").tobytes()
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(expected)


if __name__ == "__main__":
    main()
