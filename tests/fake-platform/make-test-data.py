#!/usr/bin/python3
"""Makes the content the fake platform serves: catalogue, images and skin packs.

    make-test-data.py DIR                 the whole sample set in DIR
    make-test-data.py --pack OUT.zip      one skin pack (see --help for its options)

Everything is drawn here with PIL; nothing comes from elsewhere. Addresses in catalog.json
hold the marker {origin}, which the fake replaces with its own scheme and host.

Skin packs are zip files encrypted with the traditional PKWARE scheme (Info-ZIP `zip -P`).
Their password follows the application's rule: the pack file name split at its last two dots
gives a middle part and an extension; the password is the first 8 hex digits of
SHA-256(secret + ":" + middle + "." + extension), the secret being QL_PACK_SECRET or the
built-in one.
"""
import argparse
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

BUILT_IN_PACK_SECRET = "quillon-cursor-pack"

TAGS = [
    {"id": "1", "label": "cute"},
    {"id": "2", "label": "anime"},
    {"id": "3", "label": "game"},
    {"id": "4", "label": "simple"},
    {"id": "5", "label": "animal"},
    {"id": "6", "label": "festival"},
]

CREATORS = [
    {"userId": "u1", "nickName": "星河工作室", "color": (74, 131, 255)},
    {"userId": "u2", "nickName": "PixelFox", "color": (255, 92, 168)},
    {"userId": "u3", "nickName": "小熊画师", "color": (255, 194, 61)},
    {"userId": "u4", "nickName": "Neon_Lab", "color": (139, 92, 246)},
]

# id, name, creator index, colour, tags, downloads, date, version
SKINS = [
    ("1001", "星空漫步 Starry Walk", 0, (40, 70, 200), ["1", "4"], 152300, "2026-11-02", 3),
    ("1002", "Neon Pulse", 3, (230, 40, 200), ["3"], 98000, "2026-10-15", 1),
    ("1003", "樱花物语", 1, (255, 150, 190), ["1", "2"], 231000, "2026-09-20", 2),
    ("1004", "Pixel Knight", 1, (90, 90, 100), ["3"], 45100, "2026-12-01", 1),
    ("1005", "熊猫团子 Panda Dumpling", 2, (30, 30, 30), ["1", "5"], 187650, "2026-08-08", 4),
    ("1006", "Ocean Breeze", 0, (20, 160, 200), ["4"], 12000, "2026-12-10", 1),
    ("1007", "赛博霓虹", 3, (0, 230, 180), ["2", "3"], 76500, "2026-07-01", 2),
    ("1008", "Autumn Leaf 秋叶", 2, (220, 110, 30), ["6", "4"], 5300, "2026-12-18", 1),
]

# Role key, the platform's Chinese state name, registry value name, hotspot rule.
ROLES = [
    ("arrow", "正常选择", "Arrow", "topleft"),
    ("help", "帮助选择", "Help", "topleft"),
    ("appStarting", "后台运行", "AppStarting", "topleft"),
    ("wait", "忙", "Wait", "center"),
    ("crosshair", "精确选择", "Crosshair", "center"),
    ("ibeam", "文本选择", "IBeam", "center"),
    ("hand", "链接选择", "Hand", "top"),
    ("no", "不可用", "No", "center"),
    ("move", "移动", "SizeAll", "center"),
]
ANIMATED = {"wait", "appStarting"}
# The crosshair state of each skin cycles through the image formats the try-on reads.
CROSSHAIR_FORMATS = ["png", "jpg", "webp", "tif"]


def pack_password(file_name, secret=None):
    secret = secret or os.environ.get("QL_PACK_SECRET") or BUILT_IN_PACK_SECRET
    parts = file_name.rsplit(".", 2)
    if len(parts) < 3:
        raise ValueError("a pack file name needs two dots: " + file_name)
    material = "%s:%s.%s" % (secret, parts[1], parts[2])
    return hashlib.sha256(material.encode("utf-8")).hexdigest()[:8]


def cursor_image(role, color, size=32, frame=0, frames=1):
    """A small drawn cursor: an arrow, a hand-ish blob, a spinner ring and so on."""
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    s = size / 32.0
    outline = (255, 255, 255, 255)
    fill = color + (255,)
    if role in ("arrow", "help", "appStarting"):
        pts = [(1, 1), (1, 24), (7, 18), (11, 28), (15, 26), (11, 17), (19, 17)]
        d.polygon([(x * s, y * s) for x, y in pts], fill=fill, outline=outline)
        if role == "help":
            d.text((20 * s, 2 * s), "?", fill=outline)
    if role in ("wait", "appStarting"):
        cx, cy, r = (16, 16, 10) if role == "wait" else (24, 24, 6)
        start = int(360 * frame / max(frames, 1))
        d.arc([(cx - r) * s, (cy - r) * s, (cx + r) * s, (cy + r) * s], start, start + 270,
              fill=fill, width=max(2, int(3 * s)))
    if role == "crosshair":
        d.line([(16 * s, 2 * s), (16 * s, 30 * s)], fill=fill, width=2)
        d.line([(2 * s, 16 * s), (30 * s, 16 * s)], fill=fill, width=2)
    if role == "ibeam":
        d.line([(16 * s, 4 * s), (16 * s, 28 * s)], fill=fill, width=2)
        d.line([(11 * s, 4 * s), (21 * s, 4 * s)], fill=fill, width=2)
        d.line([(11 * s, 28 * s), (21 * s, 28 * s)], fill=fill, width=2)
    if role == "hand":
        d.rounded_rectangle([8 * s, 10 * s, 24 * s, 30 * s], radius=5 * s, fill=fill,
                            outline=outline)
        d.rectangle([12 * s, 1 * s, 16 * s, 14 * s], fill=fill, outline=outline)
    if role == "no":
        d.ellipse([4 * s, 4 * s, 28 * s, 28 * s], outline=fill, width=3)
        d.line([(8 * s, 24 * s), (24 * s, 8 * s)], fill=fill, width=3)
    if role == "move":
        for a, b in (((16, 2), (16, 30)), ((2, 16), (30, 16))):
            d.line([(a[0] * s, a[1] * s), (b[0] * s, b[1] * s)], fill=fill, width=3)
    return img


def hotspot(rule, size=32):
    return {"topleft": (1, 1), "top": (14, 1), "center": (16, 16)}[rule]


def save_image(img, path, fmt, frames=None, duration=100):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if fmt == "gif":
        seq = frames or [img]
        seq[0].save(path, "GIF", save_all=len(seq) > 1, append_images=seq[1:],
                    duration=duration, loop=0, disposal=2, transparency=0)
    elif fmt == "jpg":
        bg = Image.new("RGB", img.size, (255, 255, 255))
        bg.paste(img, mask=img.split()[3] if img.mode == "RGBA" else None)
        bg.save(path, "JPEG", quality=90)
    elif fmt == "webp":
        img.save(path, "WEBP", lossless=True)
    elif fmt == "tif":
        img.save(path, "TIFF", compression="tiff_deflate")
    else:
        img.save(path, "PNG")


def cover_image(name, color, w=1000, h=600):
    img = Image.new("RGB", (w, h), color)
    d = ImageDraw.Draw(img)
    for i in range(0, h, 6):
        t = i / h
        c = tuple(int(color[k] * (1 - t) + (255 - color[k]) * t * 0.35) for k in range(3))
        d.line([(0, i), (w, i)], fill=c, width=6)
    for k in range(12):
        x = (k * 97) % w
        y = (k * 53) % h
        d.ellipse([x, y, x + 60, y + 60], outline=(255, 255, 255), width=3)
    d.text((40, h - 80), name.encode("ascii", "ignore").decode() or "skin", fill=(255, 255, 255))
    return img


def avatar_image(color, size=128):
    img = Image.new("RGB", (size, size), (240, 240, 245))
    d = ImageDraw.Draw(img)
    d.ellipse([size * 0.2, size * 0.12, size * 0.8, size * 0.72], fill=color)
    d.ellipse([size * 0.05, size * 0.7, size * 0.95, size * 1.4], fill=color)
    return img


def cur_bytes(img, hot):
    """A .cur file with one 32-bit BMP image and its AND mask."""
    w, h = img.size
    rgba = img.convert("RGBA")
    px = rgba.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    row_bytes = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(w):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    data = header + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, hot[0], hot[1], len(data), 22)
    return icondir + entry + data


def chunk(tag, payload):
    out = tag + struct.pack("<I", len(payload)) + payload
    return out + (b"\0" if len(payload) % 2 else b"")


def ani_bytes(frames, hot, jiffies=6):
    w, h = frames[0].size
    anih = struct.pack("<9I", 36, len(frames), len(frames), w, h, 32, 1, jiffies, 1)
    icons = b"".join(chunk(b"icon", cur_bytes(f, hot)) for f in frames)
    fram = b"LIST" + struct.pack("<I", 4 + len(icons)) + b"fram" + icons
    body = b"ACON" + chunk(b"anih", anih) + fram
    return b"RIFF" + struct.pack("<I", len(body)) + body


def make_pack(out, password, name, color, nested=False, roles=None, with_config=True,
              extra_files=None):
    """Writes one encrypted skin pack; answers the list of files it holds."""
    roles = roles or [r for r in ROLES]
    work = tempfile.mkdtemp(prefix="pack-")
    try:
        cur_dir = os.path.join(work, "cursors") if nested else work
        cfg_dir = os.path.join(work, "meta") if nested else work
        os.makedirs(cur_dir, exist_ok=True)
        os.makedirs(cfg_dir, exist_ok=True)
        config = {"configData": [], "name": name}
        for key, _cn, reg, rule in roles:
            hot = hotspot(rule)
            if key in ANIMATED:
                frames = [cursor_image(key, color, 32, i, 4) for i in range(4)]
                file_name = key + ".ani"
                data = ani_bytes(frames, hot)
            else:
                file_name = key + ".cur"
                data = cur_bytes(cursor_image(key, color), hot)
            with open(os.path.join(cur_dir, file_name), "wb") as f:
                f.write(data)
            rel = ("cursors/" + file_name) if nested else file_name
            config["configData"].append({"objKey": reg, "fileName": rel})
        if with_config:
            with open(os.path.join(cfg_dir, "quillon-config.json"), "w", encoding="utf-8") as f:
                json.dump(config, f, ensure_ascii=False)
        for rel, data in (extra_files or {}).items():
            path = os.path.join(work, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        out = os.path.abspath(out)
        if os.path.exists(out):
            os.remove(out)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["zip", "-q", "-r", "-P", password, out, "."], cwd=work, check=True)
        return config
    finally:
        shutil.rmtree(work)


def make_catalog(root, secret=None):
    img = os.path.join(root, "img")
    skins = []
    for idx, (sid, name, ci, color, tags, downloads, date, version) in enumerate(SKINS):
        creator = CREATORS[ci]
        save_image(cover_image(name, color), os.path.join(img, "covers", sid + ".png"), "png")
        win_list, mac_list = [], []
        for key, cn, _reg, rule in ROLES:
            hx, hy = hotspot(rule)
            if key in ANIMATED:
                frames = [cursor_image(key, color, 64, i, 6) for i in range(6)]
                rel = "states/%s/%s.gif" % (sid, key)
                save_image(frames[0], os.path.join(img, rel), "gif", frames=frames, duration=80)
            else:
                fmt = CROSSHAIR_FORMATS[idx % len(CROSSHAIR_FORMATS)] if key == "crosshair" \
                    else "png"
                rel = "states/%s/%s.%s" % (sid, key, fmt)
                save_image(cursor_image(key, color, 64), os.path.join(img, rel), fmt)
            entry = {"name": cn, "url": "{origin}/img/" + rel,
                     "hotSpot": {"x": hx * 2, "y": hy * 2, "size": 64}}
            win_list.append(entry)
            if key in ("arrow", "hand", "ibeam", "wait"):
                mac_list.append(entry)
        file_name = "skin-%s.pack.zip" % sid
        make_pack(os.path.join(root, "packs", sid + ".zip"), pack_password(file_name, secret),
                  name, color)
        with open(os.path.join(root, "packs", sid + ".json"), "w", encoding="utf-8") as f:
            json.dump({"fileName": file_name, "version": version}, f)
        skins.append({
            "id": sid, "name": name, "description": "%s — 测试用的光标皮肤 / a test skin" % name,
            "coverUrl": "{origin}/img/covers/%s.png" % sid,
            "nickName": creator["nickName"], "userId": creator["userId"],
            "avatarUrl": "{origin}/img/avatars/%s.png" % creator["userId"],
            "downloadCount": downloads, "onShelfDate": date, "isFree": idx % 3 != 2,
            "tagIds": tags, "version": version, "winList": win_list, "macList": mac_list,
        })
    for c in CREATORS:
        save_image(avatar_image(c["color"]), os.path.join(img, "avatars", c["userId"] + ".png"),
                   "png")
    save_image(avatar_image((120, 120, 140)), os.path.join(img, "avatars", "me.png"), "png")

    # One image per format the try-on decodes, for tests of the image host.
    sample = cursor_image("arrow", (60, 120, 220), 64)
    for fmt in ("png", "jpg", "webp", "tif"):
        save_image(sample, os.path.join(img, "formats", "sample." + fmt), fmt)
    frames = [cursor_image("wait", (60, 120, 220), 64, i, 8) for i in range(8)]
    save_image(frames[0], os.path.join(img, "formats", "sample.gif"), "gif", frames=frames)

    # Slider puzzle: a picture with a square gap and the piece that fills it.
    gap_x, gap_y, piece = 180, 60, 56
    bg = cover_image("captcha", (70, 140, 90), 320, 180)
    piece_img = bg.crop((gap_x, gap_y, gap_x + piece, gap_y + piece))
    d = ImageDraw.Draw(bg)
    d.rectangle([gap_x, gap_y, gap_x + piece - 1, gap_y + piece - 1], fill=(30, 30, 30))
    save_image(bg.convert("RGBA"), os.path.join(img, "captcha", "background.png"), "png")
    save_image(piece_img.convert("RGBA"), os.path.join(img, "captcha", "piece.png"), "png")

    by_downloads = sorted(skins, key=lambda s: -s["downloadCount"])
    by_date = sorted(skins, key=lambda s: s["onShelfDate"], reverse=True)
    counts = {}
    for s in skins:
        counts[s["userId"]] = counts.get(s["userId"], 0) + 1
    catalog = {
        "pageSize": 12,
        "stamp": "stamp-1",
        "tags": TAGS,
        "skins": skins,
        "home": {
            "maximumDownloads": [s["id"] for s in by_downloads],
            "recommended": ["1005", "1001", "1007", "1003", "1002", "1006"],
            "latest": [s["id"] for s in by_date],
            "creators": [{"userId": c["userId"], "nickName": c["nickName"],
                          "avatarUrl": "{origin}/img/avatars/%s.png" % c["userId"],
                          "count": counts.get(c["userId"], 0)} for c in CREATORS],
        },
        "notice": {
            "id": "notice-1",
            "title": {"zh-CN": "欢迎使用 Lumetto", "en": "Welcome to Lumetto"},
            "body": {"zh-CN": "这是测试平台的公告。\n第二行。",
                     "en": "This is the test platform's notice.\nSecond line."},
        },
        "captcha": {"background": "{origin}/img/captcha/background.png",
                    "piece": "{origin}/img/captcha/piece.png", "width": 320, "height": 180,
                    "pieceSize": piece, "pieceY": gap_y, "gapX": gap_x},
        "user": {"userId": "u-test", "nickName": "测试用户",
                 "avatarUrl": "{origin}/img/avatars/me.png"},
    }
    with open(os.path.join(root, "catalog.json"), "w", encoding="utf-8") as f:
        json.dump(catalog, f, ensure_ascii=False, indent=1)
    os.makedirs(os.path.join(root, "files"), exist_ok=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir", nargs="?", help="data folder to fill")
    ap.add_argument("--pack", metavar="OUT", help="write one skin pack to OUT instead")
    ap.add_argument("--password", help="pack password (default: derived from --file-name)")
    ap.add_argument("--file-name", default="skin.pack.zip",
                    help="pack file name the password is derived from")
    ap.add_argument("--secret", help="pack secret (default: QL_PACK_SECRET or built-in)")
    ap.add_argument("--name", default="Test Skin 测试皮肤", help="scheme name in the config")
    ap.add_argument("--nested", action="store_true",
                    help="cursor files and config in separate sub-folders")
    ap.add_argument("--no-config", action="store_true", help="leave quillon-config.json out")
    ap.add_argument("--print-password", metavar="FILE_NAME",
                    help="print the password for a pack file name and exit")
    args = ap.parse_args()
    if args.print_password:
        print(pack_password(args.print_password, args.secret))
        return 0
    if args.pack:
        pw = args.password or pack_password(args.file_name, args.secret)
        make_pack(args.pack, pw, args.name, (40, 90, 220), nested=args.nested,
                  with_config=not args.no_config)
        print(pw)
        return 0
    if not args.dir:
        ap.error("give a data folder or --pack OUT")
    make_catalog(args.dir, args.secret)
    return 0


if __name__ == "__main__":
    sys.exit(main())
