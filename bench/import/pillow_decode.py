#!/usr/bin/python3
"""Decodes each file with Pillow (every frame, converted to RGBA) and prints one JSON line
per file with the fastest of --repeat runs, for comparison with the import benchmark."""
import json
import sys
import time

from PIL import Image


def decode(path):
    with Image.open(path) as im:
        frames = 0
        while True:
            im.convert("RGBA").load()
            frames += 1
            try:
                im.seek(im.tell() + 1)
            except EOFError:
                return frames


def main(argv):
    repeat = 1
    if argv[:1] == ["--repeat"]:
        repeat, argv = int(argv[1]), argv[2:]
    for path in argv:
        best = None
        for _ in range(repeat):
            t0 = time.perf_counter()
            frames = decode(path)
            ms = (time.perf_counter() - t0) * 1000
            best = ms if best is None else min(best, ms)
        print(json.dumps({"input": path, "ms": round(best, 3), "frames": frames}))


if __name__ == "__main__":
    main(sys.argv[1:])
