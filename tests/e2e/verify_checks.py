#!/usr/bin/env python3
"""Checks the report of the in-page checks (tests/e2e/checks.js)."""
import json
import sys

r = json.load(open(sys.argv[1]))
run = int(sys.argv[2]) if len(sys.argv) > 2 else 1
failures = []


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")
    else:
        print(f"ok: {name}")


expect("no script error", r.get("error"), None)
expect("bridge", r["bridge"], {"label": "main", "ipc": "ipc://localhost/", "skin": "skin://localhost/"})
expect("main page size", r["size"], [1240, 820])
info = r["info"]
expect("app_info status", info["status"], 200)
expect("app_info answer", {k: info["value"][k] for k in ("version", "os", "arch", "selftest", "selftestMode")},
       {"version": "2.0.0-alpha.22", "os": "win", "arch": "x86_64", "selftest": False, "selftestMode": None})
expect("not found", (r["notFound"]["status"] != 200, r["notFound"]["value"]), (True, "Command nope_nope_cmd not found"))
expect("name compared as sent", r["caseDiffers"]["value"], "Command App_info not found")
expect("JSON call", (r["json"]["status"], r["json"]["value"]["raw"], r["json"]["value"]["args"], r["json"]["value"]["window"]),
       (200, False, {"a": [1, "two"], "s": "ü\"</script>"}, "main"))
raw = r["raw"]["value"]
expect("raw call", (r["raw"]["status"], raw["raw"], raw["size"], raw["hash"], raw["headers"]),
       (200, True, 70000, r["rawHash"], {"x-state": "arrow", "x-ext": "ani"}))
expect("raw answer", (r["bytes"]["status"], r["bytes"]["type"], r["bytes"]["size"], r["bytes"]["ok"]),
       (200, "application/octet-stream", 300, True))
expect("open_url refuses file:", (r["openFile"]["status"] != 200, r["openFile"]["value"]),
       (True, "this address may not be opened: file:///etc/passwd"))
expect("open_url argument error is a text", isinstance(r["openNoArg"]["value"], str) and "url" in r["openNoArg"]["value"], True)
expect("open_url tel:", r["openTel"]["status"], 200)
expect("open_url of the pointer settings", r["openPointer"]["status"], 200)
expect("links taken over by the opener", (r["linkBlank"], r["linkCtrl"], r["linkFile"]), (True, True, False))
expect("skin image", r["skinImage"], {"w": 2, "h": 1, "px": [255, 0, 0, 255]})
if "httpsImage" in r:
    # The first run trusts the test site's CA for the platform's host (QL_API_CA), the second
    # does not; the same server under another name is never trusted.
    want = {"w": 2, "h": 1, "px": [255, 0, 0, 255]} if run == 1 else {"error": True}
    expect("https image with%s QL_API_CA" % ("" if run == 1 else "out"), r["httpsImage"], want)
    expect("QL_API_CA does not reach another host name", r["httpsOtherName"], {"error": True})
expect("skin not found", r["skinMissing"], {"error": True})
expect("skin request dropped by its handler fails, does not hang", r["skinDropped"], {"error": True})
expect("draft_import of a drawn PNG", (r["draftImport"]["status"], r["draftImport"]["value"]["states"]),
       (200, [{"key": "arrow", "frames": 1, "size": 32, "hotspot": [0, 0], "frameMs": 100}]))
expect("draft frame as an image", r["draftFrame"], {"w": 32, "h": 32, "px": [0, 255, 0, 255]})
expect("skin path table", r["skinPaths"], {
    "draft/arrow/0": 32, "draft%2Farrow%2F0": 32, "/draft/arrow/0": 32, "draft/arrow/+0": 32,
    "draft/arrow/00": 32, "draft/arrow/0/": 404, "draft//arrow/0": 404, "draft/arrow/1": 404,
    "draft/arrow/-1": 404, "draft/arrow/0.0": 404, "draft/arrow/": 404, "draft/Arrow/0": 404,
    "draft/wait/0": 404, "other/arrow/0": 404})
expect("event to all", r["pingAll"], {"payload": {"s": "quote\" back\\ </script> \u2028 '", "n": [9007199254740991, -1.5, None]}})
expect("event to main", r["pingOne"], {"payload": "only main"})
expect("event to an absent window", r["pingNobody"], {"timeout": True})
expect("event to a hidden main", r["pingHidden"], {"payload": True})
expect("window_show", r["shown"]["status"], 200)
expect("refused event name", (r["badName"]["status"] != 200, r["badName"]["value"]), (True, "invalid event name `bad name!`"))
expect("page CSP", r["csp"] is not None and r["csp"].startswith("default-src 'self'"), True)
expect("page CSP refuses every frame ancestor", "frame-ancestors 'none'" in (r["csp"] or ""), True)
expect("the app's page is not framed", r["framedScripts"] in (0, -1), True)
expect("main stayed on the app's page", r["pageAtEnd"].startswith("lumetto://localhost/"), True)
expect("unknown path answers the page", r["fallbackIsPage"], True)
ov = r["overlay"].get("payload", {})
expect("overlay window created", r["overlayCreated"]["status"], 200)
expect("overlay window command refused", (ov.get("minimize", {}).get("status"), ov.get("minimize", {}).get("value")),
       (403, "Command window_minimize not allowed by ACL"))
expect("overlay: a command its page does not use is refused",
       (ov.get("info", {}).get("status"), ov.get("info", {}).get("value")),
       (403, "Command app_info not allowed by ACL"))
expect("overlay: a command of its page is allowed", ov.get("current", {}).get("status"), 200)

expect("local storage from the run before", r["storedBefore"], None if run == 1 else "1")
if "navs" in r or len(sys.argv) > 3:
    navs = [tuple(n) for n in r.get("navs", [])]
    expect("external window created", r.get("externalCreated", {}).get("status"), 200)
    expect("outside page has no bridge, no command scheme, no skin images",
           ("/report?bridge=undefined&ipc=failed&skin=failed", True) in navs, True)
    expect("hook sees the navigation", ("/start", True) in navs, True)
    expect("hook sees and cancels the redirect", navs[-1:] == [("/blocked?code=abc", False)], True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
