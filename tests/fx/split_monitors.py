#!/usr/bin/env python3
"""Splits the X screen into RandR monitors: split_monitors.py WxH+X+Y ... (the first keeps the
screen's output). Xvfb has one output; RandR 1.5 monitors let it show several."""
import ctypes
import re
import sys


class MonitorInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("mwidth", ctypes.c_int),
                ("mheight", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong))]


x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xrr = ctypes.cdll.LoadLibrary("libXrandr.so.2")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xrr.XRRGetMonitors.restype = ctypes.POINTER(MonitorInfo)
xrr.XRRGetMonitors.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
xrr.XRRAllocateMonitor.restype = ctypes.POINTER(MonitorInfo)
xrr.XRRAllocateMonitor.argtypes = [ctypes.c_void_p, ctypes.c_int]
xrr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(MonitorInfo)]

d = x11.XOpenDisplay(None)
if not d:
    sys.exit("no display")
root = x11.XDefaultRootWindow(d)
n = ctypes.c_int()
now = xrr.XRRGetMonitors(d, root, 1, ctypes.byref(n))
if n.value < 1 or now[0].noutput < 1:
    sys.exit("no RandR monitor to split")
output = now[0].outputs[0]
for i, geometry in enumerate(sys.argv[1:]):
    w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", geometry).groups())
    m = xrr.XRRAllocateMonitor(d, 1 if i == 0 else 0)
    m[0].name = x11.XInternAtom(d, f"split-{i}".encode(), 0)
    m[0].x, m[0].y, m[0].width, m[0].height = x, y, w, h
    m[0].mwidth, m[0].mheight = w // 4, h // 4
    if i == 0:
        m[0].outputs[0] = output
    xrr.XRRSetMonitor(d, root, m)
x11.XSync(d, 0)
got = xrr.XRRGetMonitors(d, root, 1, ctypes.byref(n))
print(" ".join(f"{got[i].width}x{got[i].height}+{got[i].x}+{got[i].y}" for i in range(n.value)))
