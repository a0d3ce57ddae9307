#!/usr/bin/python3
"""Makes what the self-test walks are handed, all drawn here at test time:

    make_inputs.py pack OUT.zip        a Windows cursor pack: Install.inf naming .cur and .ani
                                       files, and one broken cursor file
    make_inputs.py cover OUT.gif       an animated GIF cover
    make_inputs.py catalog DATA N      grows the fake platform's catalogue in DATA to N skins

The cursor files come from the skin library's own fixture writer.
"""
import json
import os
import sys
import zipfile

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "libs", "skin-core", "tests", "fixtures"))
from make_pack_fixtures import ani_bytes, cur_bytes  # noqa: E402

# The scheme's files in the order of a Windows cursor scheme string (Arrow, Help, AppStarting,
# Wait, Crosshair, IBeam, NWPen, No, SizeNS, SizeWE, SizeNWSE, SizeNESW, SizeAll, UpArrow,
# Hand, Pin, Person).
SCHEME = [
    ("pointer", "Normal.cur", "cur"),
    ("help", "Help.cur", "cur"),
    ("work", "Working.ani", "ani"),
    ("busy", "Busy.ani", "ani"),
    ("cross", "Precision.cur", "cur"),
    ("text", "Text.cur", "cur"),
    ("hand", "Handwriting.cur", "cur"),
    ("unavailable", "Unavailable.cur", "cur"),
    ("vert", "Vertical.cur", "cur"),
    ("horz", "Horizontal.cur", "cur"),
    ("dgn1", "Diagonal1.cur", "cur"),
    ("dgn2", "Diagonal2.cur", "cur"),
    ("move", "Move.cur", "cur"),
    ("alternate", "Alternate.cur", "cur"),
    ("link", "Link.cur", "cur"),
    ("pin", "Pin.cur", "cur"),
    ("person", "Person.cur", "cur"),
]
# In the pack beside the others but not a cursor: the scan lists it as failed.
BROKEN = "Broken.cur"
PACK_NAME = "自检光标"


def inf_text():
    paths = ",".join("%%10%%\\%%CUR_DIR%%\\%%%s%%" % key for key, _f, _k in SCHEME)
    strings = "\n".join('%s = "%s"' % (key, name) for key, name, _k in SCHEME)
    return ("[Version]\nsignature=\"$CHICAGO$\"\n\n[DefaultInstall]\nAddReg = Scheme.Reg\n\n"
            "[Scheme.Reg]\n"
            'HKCU,"Control Panel\\Cursors\\Schemes","%%SCHEME_NAME%%",,"%s"\n'
            "\n"
            "[Strings]\nCUR_DIR = \"Cursors\\%s\"\nSCHEME_NAME = \"%s\"\n%s\n"
            % (paths, PACK_NAME, PACK_NAME, strings))


def make_pack(out):
    colours = [(40 + 12 * i, 90, 220 - 10 * i, 255) for i in range(len(SCHEME))]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(PACK_NAME + "/Install.inf", inf_text().replace("\n", "\r\n").encode("utf-8"))
        for (key, name, kind), colour in zip(SCHEME, colours):
            data = ani_bytes(32, 4, 6, colour) if kind == "ani" else cur_bytes(32, colour, (2, 2))
            z.writestr(PACK_NAME + "/" + name, data)
        z.writestr(PACK_NAME + "/" + BROKEN, b"\0\0\2\0\1\0" + b"\xff" * 20)


def make_cover(out):
    frames = []
    for i in range(6):
        img = Image.new("RGB", (500, 300), (255, 122, 47))
        d = ImageDraw.Draw(img)
        d.ellipse([40 + 60 * i, 90, 160 + 60 * i, 210], fill=(31, 111, 255))
        frames.append(img)
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=120, loop=0)


def grow_catalog(data, count):
    path = os.path.join(data, "catalog.json")
    with open(path, encoding="utf-8") as f:
        catalog = json.load(f)
    skins = catalog["skins"]
    base = list(skins)
    n = 0
    while len(skins) < count:
        src = base[n % len(base)]
        n += 1
        copy = dict(src, id=str(2000 + n), name="%s #%d" % (src["name"], n))
        copy["onShelfDate"] = "2026-06-%02d" % (1 + n % 28)
        skins.append(copy)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(catalog, f, ensure_ascii=False, indent=1)


def main(argv):
    if len(argv) == 3 and argv[1] == "pack":
        make_pack(argv[2])
    elif len(argv) == 3 and argv[1] == "cover":
        make_cover(argv[2])
    elif len(argv) == 4 and argv[1] == "catalog":
        grow_catalog(argv[2], int(argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
