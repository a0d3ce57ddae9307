#!/usr/bin/python3
"""Writes the creation studio's fixtures into the folder given as the first argument.

winpack_utf16/ and winpack_gbk/ are Windows pack folders (the .inf in UTF-16LE with BOM or in
GBK, .ani and .cur files, junk); gbk.zip holds the same files under raw GBK names; set.cape
is a cape set; cover.png an image for a skin's cover. `--pack50 DIR` writes a 50-file pack folder for the benchmark instead;
`--roles17 DIR [FRAMES]` one cursor file per registry value name (Arrow.cur ... Person.cur), each
in a colour of its own, the busy states and every fourth role animated with FRAMES frames (6).
The drawing helpers are shared with the pack import fixtures.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../../libs/skin-core/tests/fixtures"))
from make_pack_fixtures import ani_bytes, cape_bytes, cur_bytes, png_bytes, write_zip  # noqa: E402

INF = """; Neon
[Version]
signature="$CHICAGO$"

[Scheme.Reg]
HKCU,"Control Panel\\Cursors\\Schemes","%SCHEME_NAME%",,"%10%\\%CUR_DIR%\\%pointer%,%10%\\%CUR_DIR%\\%help%,%10%\\%CUR_DIR%\\%work%,%10%\\%CUR_DIR%\\%busy%"

[Strings]
CUR_DIR = "Cursors\\Neon"
SCHEME_NAME = "霓虹"
pointer = "正常.ani"
help = "求助.cur"
work = "后台.ani"
busy = "忙.ani"
"""


def pack_files():
    return [
        ("正常.ani", ani_bytes(32, 3, 6, (200, 30, 30, 255))),
        ("求助.cur", cur_bytes(32, (30, 200, 30, 255), (3, 4))),
        ("后台.ani", ani_bytes(48, 2, 10, (30, 30, 200, 255))),
        ("忙.ani", ani_bytes(32, 4, 3, (200, 200, 30, 255))),
        ("hand.cur", cur_bytes(32, (200, 30, 200, 255), (9, 1))),
        ("corrupt.cur", b"\0\0\2\0\1\0" + b"\xff" * 20),
        ("readme.txt", b"a readme"),
        ("Thumbs.db", b"junk"),
    ]


def write_folder(path, inf_bytes):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "Neon.inf"), "wb") as f:
        f.write(inf_bytes)
    for name, data in pack_files():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main(out):
    os.makedirs(out, exist_ok=True)
    crlf = INF.replace("\n", "\r\n")
    write_folder(os.path.join(out, "winpack_utf16"), b"\xff\xfe" + crlf.encode("utf-16-le"))
    write_folder(os.path.join(out, "winpack_gbk"), crlf.encode("gbk"))
    write_zip(os.path.join(out, "gbk.zip"),
              [("霓虹/Neon.inf".encode("gbk"), crlf.encode("gbk"))] +
              [(("霓虹/" + n).encode("gbk"), d) for n, d in pack_files()])
    write_zip(os.path.join(out, "noarrow.zip"), [("help.cur", cur_bytes(32))])
    with open(os.path.join(out, "set.cape"), "wb") as f:
        f.write(cape_bytes("Cape Set", [
            ("com.apple.coregraphics.Arrow", 32, (255, 0, 0, 255)),
            ("com.apple.cursor.13", 32, (0, 255, 0, 255)),
        ]))
    with open(os.path.join(out, "cover.png"), "wb") as f:
        f.write(png_bytes(200, (40, 90, 200, 255), mark=1))


def pack50(out):
    os.makedirs(out, exist_ok=True)
    crlf = INF.replace("\n", "\r\n")
    with open(os.path.join(out, "Neon.inf"), "wb") as f:
        f.write(b"\xff\xfe" + crlf.encode("utf-16-le"))
    for i in range(49):
        name = "frame%02d.%s" % (i, "ani" if i % 2 else "cur")
        data = ani_bytes(32, 8, 6) if i % 2 else cur_bytes(64, (i * 5, 100, 200, 255))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


REGISTRY_NAMES = ["Arrow", "Help", "AppStarting", "Wait", "Crosshair", "IBeam", "NWPen", "No",
                  "SizeNS", "SizeWE", "SizeNWSE", "SizeNESW", "SizeAll", "UpArrow", "Hand", "Pin",
                  "Person"]


def roles17(out, frames=6):
    os.makedirs(out, exist_ok=True)
    for i, name in enumerate(REGISTRY_NAMES):
        colour = ((i * 53 + 20) % 256, (i * 97 + 40) % 256, (i * 151 + 80) % 256, 255)
        if name in ("AppStarting", "Wait") or i % 4 == 3:
            data, ext = ani_bytes(48, frames, 3 + i % 4, colour), "ani"
        else:
            data, ext = cur_bytes(32 + 16 * (i % 3), colour, (i % 7, i % 5), mark=i), "cur"
        with open(os.path.join(out, name + "." + ext), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "--pack50":
        pack50(sys.argv[2])
    elif sys.argv[1] == "--roles17":
        roles17(sys.argv[2], *(int(a) for a in sys.argv[3:4]))
    else:
        main(sys.argv[1])
