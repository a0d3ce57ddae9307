#!/usr/bin/python3
"""Reference resize for the raster tests: raw RGBA in, raw RGBA out, through Pillow.

usage: pillow_resize.py IN W H OUT W2 H2 lanczos|bicubic
"""
import sys

from PIL import Image


def main():
    src, w, h, dst, w2, h2, name = sys.argv[1:8]
    data = open(src, "rb").read()
    image = Image.frombytes("RGBA", (int(w), int(h)), data)
    resample = {"lanczos": Image.LANCZOS, "bicubic": Image.BICUBIC}[name]
    # Compared on opaque images only, so the colour channels alone are resized.
    out = image.convert("RGB").resize((int(w2), int(h2)), resample).convert("RGBA")
    open(dst, "wb").write(out.tobytes())


if __name__ == "__main__":
    main()
