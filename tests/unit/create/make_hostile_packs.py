#!/usr/bin/python3
"""Writes packs that are small to send but costly to decode into the folder given as the only
argument (the folder is created).

big.gif       600 frames of 2048 x 2048, each declaring a transparent colour, so that every
              frame stays under the next one (about 2.4 MB)
gifs3.zip     three such GIFs
gifs66.zip    66 such GIFs (just under 160 MiB once unpacked)
ani12.zip     twelve .ani files of 512 icons of 1024 px each (PNG icons)
bundle256.files  a file bundle of 256 zips, each holding five entries of 32 MiB of zeros
small.gif     an ordinary 32 px animation of 8 frames, as a control

Everything is written here byte by byte (GIF with a real LZW coder for runs of one colour,
PNG, CUR, ANI, zip), nothing is copied from elsewhere; repeated parts are built once.
"""
import os
import struct
import sys
import zipfile
import zlib

MIB = 1024 * 1024


# ---------------------------------------------------------------- GIF

def lzw_run(index, count, min_size=8):
    """LZW data for `count` pixels of one colour index, coded as giflib's encoder codes them:
    each code covers one pixel more than the one before, so a 2048 x 2048 frame takes a few
    kilobytes."""
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = nbits = 0
    bits = min_size + 1
    max_code = 1 << bits
    running = eoi + 1

    def emit(code):
        nonlocal acc, nbits, bits, max_code
        acc |= code << nbits
        nbits += bits
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
        if running >= max_code and code <= 4095:
            bits += 1
            max_code <<= 1

    emit(clear)
    left = count
    while left > 0:
        longest = max(1, running - eoi)  # entry running - 1 holds a run of running - eoi - 1 + 1
        run = min(longest, left)
        emit(index if run == 1 else eoi + run - 1)
        left -= run
        if left == 0:
            break
        if running >= 4095:
            emit(clear)
            running = eoi + 1
            bits = min_size + 1
            max_code = 1 << bits
        else:
            running += 1
    emit(eoi)
    if nbits:
        out.append(acc & 0xFF)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255])
                      for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\x00"


def gif_bytes(side, frames, transparent=True):
    table = b"".join(bytes([(i * 7) % 256, (i * 13) % 256, (i * 29) % 256]) for i in range(256))
    out = [b"GIF89a" + struct.pack("<HHBBB", side, side, 0xF7, 0, 0) + table]
    data = {}
    for k in range(frames):
        colour = 1 + k % 2
        if colour not in data:
            data[colour] = lzw_run(colour, side * side)
        packed = (1 << 2) | (1 if transparent else 0)  # leave in place
        out.append(b"\x21\xf9\x04" + struct.pack("<BHB", packed, 5, 0) + b"\x00")
        out.append(b"\x2c" + struct.pack("<HHHHB", 0, 0, side, side, 0) + data[colour])
    out.append(b"\x3b")
    return b"".join(out)


# ---------------------------------------------------------------- PNG, CUR, ANI

def png_solid(side, rgba):
    row = b"\x00" + bytes(rgba) * side
    raw = zlib.compress(row * side, 9)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def cur_bytes(png):
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 1, len(png), 22)
    return header + entry + png


def riff_chunk(cid, data):
    pad = b"\0" if len(data) % 2 else b""
    return cid + struct.pack("<I", len(data)) + data + pad


def ani_bytes(icon, count, side):
    icons = riff_chunk(b"icon", icon) * count
    anih = struct.pack("<9I", 36, count, count, side, side, 32, 1, 6, 1)
    body = b"ACON" + riff_chunk(b"anih", anih) + riff_chunk(b"LIST", b"fram" + icons)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# ---------------------------------------------------------------- zip, bundle

def stored_zip(entries):
    """entries: (name, raw deflate data, crc, size). A zip written by hand, so that one
    compressed stream serves many entries without being compressed again."""
    local, central = [], []
    offset = 0
    for name, deflated, crc, size in entries:
        n = name.encode()
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(deflated),
                           size, len(n), 0) + n
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc,
                                   len(deflated), size, len(n), 0, 0, 0, 0, 0, offset) + n)
        local.append(head + deflated)
        offset += len(head) + len(deflated)
    cd = b"".join(central)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), offset, 0)
    return b"".join(local) + cd + end


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(), zlib.crc32(data) & 0xFFFFFFFF, len(data)


def bundle(entries):
    out = []
    for name, data in entries:
        n = name.encode()
        out.append(struct.pack("<I", len(n)) + n + struct.pack("<I", len(data)) + data)
    return b"".join(out)


def main(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    big = gif_bytes(2048, 600)
    put("big.gif", big)
    d = deflated(big)
    put("gifs3.zip", stored_zip([("g%d.gif" % i,) + d for i in range(3)]))
    put("gifs66.zip", stored_zip([("g%02d.gif" % i,) + d for i in range(66)]))

    ani = ani_bytes(cur_bytes(png_solid(1024, (200, 40, 40, 255))), 512, 1024)
    d = deflated(ani)
    put("ani12.zip", stored_zip([("a%02d.ani" % i,) + d for i in range(12)]))

    zeros = deflated(bytes(32 * MIB))
    one = stored_zip([("f%d.png" % i,) + zeros for i in range(5)])
    put("bundle256.files", bundle([("z%03d.zip" % i, one) for i in range(256)]))

    put("small.gif", gif_bytes(32, 8, transparent=False))


if __name__ == "__main__":
    main(sys.argv[1])
