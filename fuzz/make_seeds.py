#!/usr/bin/python3
"""Writes the starting corpus of every fuzz target into fuzz/seeds/<target>/, and the inputs
that once crashed a target into fuzz/regressions/<target>/.

The seeds are the small files of the test fixture scripts (cursor files, capes, packs,
schemes) and a few images and packages made here, each prefixed as its target reads it.
Run it again after changing a fixture script; the seeds are named by their SHA-1. The
ordinary tests replay both folders (fuzz/replay). A crash input that fuzzing finds is copied
into fuzz/regressions/<target>/ by hand; this script never removes anything there.
"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "libs", "skin-core", "tests", "fixtures")
SEEDS = os.path.join(ROOT, "fuzz", "seeds")
REGRESSIONS = os.path.join(ROOT, "fuzz", "regressions")
# Fixtures that crashed a target before their fault was mended: a dictionary key holding
# U+0000 aborted inside libplist.
CAPE_CRASHES = ["nul_key_binary.cape", "nul_key_xml.cape"]
MAX_SEED = 32 * 1024  # small seeds keep every run well inside the fuzz time-out


def generate(script, out):
    subprocess.run([sys.executable, os.path.join(FIXTURES, script), out], check=True,
                   stdout=subprocess.DEVNULL)
    return {f: open(os.path.join(out, f), "rb").read() for f in sorted(os.listdir(out))
            if os.path.isfile(os.path.join(out, f))}


def save(target, data):
    if len(data) > MAX_SEED:
        return
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def save_regression(target, name, data):
    folder = os.path.join(REGRESSIONS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def image(fmt, mode="RGBA", size=(12, 9), **kw):
    im = Image.new(mode, size, (10, 200, 30, 128) if mode == "RGBA" else (10, 200, 30))
    buf = io.BytesIO()
    im.save(buf, fmt, **kw)
    return buf.getvalue()


def gradient_png(mode, size):
    """A PNG in the given mode whose rows differ, so that the encoder uses several filters."""
    w, h = size
    im = Image.new("RGBA", size)
    im.putdata([(x * 20 % 256, y * 40 % 256, (x * y) % 256, (x + y) * 30 % 256)
                for y in range(h) for x in range(w)])
    buf = io.BytesIO()
    im.convert(mode).save(buf, "PNG")
    return buf.getvalue()


def package(states):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        frames = []
        for k in range(states):
            frames.append("arrow/%d.png" % k)
        z.writestr("skin.json", '{"format":1,"name":"A","states":{"arrow":{"frames":%s,'
                   '"hotspot":[1,2],"frameMs":80}}}' % str(frames).replace("'", '"'))
        for name in frames:
            z.writestr(name, image("PNG", size=(32, 32)), zipfile.ZIP_STORED)
    return buf.getvalue()


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        decode = generate("make_decode_fixtures.py", os.path.join(tmp, "decode"))
        cape = generate("make_cape_fixtures.py", os.path.join(tmp, "cape"))
        pack = generate("make_pack_fixtures.py", os.path.join(tmp, "pack"))
    exts = ["png", "gif", "cur", "ico", "ani"]  # the first byte of decode_cursor_file
    for name, data in decode.items():
        ext = name.rsplit(".", 1)[-1].lower()
        if ext in exts:
            save("decode_cursor_file", bytes([exts.index(ext)]) + data)
        if ext in ("png", "gif"):
            save("decode_image_frames", data)
        if ext == "png":
            save("png_decoders", data)
    for fmt, kw in [("JPEG", {"mode": "RGB"}), ("WEBP", {}), ("TIFF", {}), ("PNG", {}),
                    ("GIF", {"mode": "RGB"})]:
        save("decode_image_frames", image(fmt, **kw))
    for mode, size in [("RGB", (12, 9)), ("P", (12, 9)), ("LA", (12, 9)), ("L", (40, 3)),
                       ("RGBA", (33, 5))]:
        save("png_decoders", gradient_png(mode, size))
    for name, data in cape.items():
        if name.endswith(".cape"):
            save("cape", data)
        if name in CAPE_CRASHES:
            save_regression("cape", name, data)
    for name, data in pack.items():
        if name.endswith(".cape"):
            save("cape", data)
        elif name.endswith(".zip"):
            save("import_pack", b"\x01" + data)
        elif name.endswith(".inf"):
            save("read_scheme", data)
            save("import_pack", b"\x02" + data)
        elif name.endswith((".cur", ".ani")):
            save("decode_cursor_file", bytes([exts.index(name.rsplit(".", 1)[-1])]) + data)
    for states in (1, 3):
        save("read_skin_set", package(states))


if __name__ == "__main__":
    main()
