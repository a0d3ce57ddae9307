#!/usr/bin/python3
"""Decodes each file with Pillow (every frame, converted to RGBA) and prints one JSON line
per file with the fastest of --repeat runs, for comparison with the import benchmark. The
file is read before the clock starts, as the importer's own figure has it; a file Pillow
cannot open or decode is reported with its error and the run goes on."""
import io
import json
import sys
import time

from PIL import Image


def decode(data):
    with Image.open(io.BytesIO(data)) as im:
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
        try:
            with open(path, "rb") as f:
                data = f.read()
            best = None
            for _ in range(repeat):
                t0 = time.perf_counter()
                frames = decode(data)
                ms = (time.perf_counter() - t0) * 1000
                best = ms if best is None else min(best, ms)
        except Exception as e:  # noqa: BLE001 - any failure of Pillow is reported, not fatal
            print(json.dumps({"input": path, "error": "%s: %s" % (type(e).__name__, e)}), flush=True)
            continue
        print(json.dumps({"input": path, "ms": round(best, 4), "frames": frames}), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
