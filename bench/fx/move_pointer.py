#!/usr/bin/env python3
"""Moves the X pointer to COUNT distinct spots, GAP ms apart, and prints the wall-clock time
in milliseconds at which each move reached the server: "x y ms" per line."""
import ctypes
import sys
import time

count, gap = int(sys.argv[1]), float(sys.argv[2]) / 1000
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x11.XOpenDisplay(None)
if not d:
    sys.exit("no display")
root = x11.XDefaultRootWindow(d)
for i in range(count):
    x, y = 100 + (i * 7) % 1300, 100 + (i * 13) % 700
    x11.XWarpPointer(d, 0, root, 0, 0, 0, 0, x, y)
    x11.XSync(d, 0)
    print(x, y, f"{time.time() * 1000:.3f}", flush=True)
    time.sleep(gap)
