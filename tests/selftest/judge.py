#!/usr/bin/python3
"""Judges the self-test walks that run.sh ran: one "ok:" or "FAIL:" line per check, each
naming the field it looked at, then the wall time of every walk and of all of them.

    judge.py OUT CATALOG

OUT holds runs.txt ("walk exit-code milliseconds" per run), WALK.log (the program's standard
output), inputs.json (the sizes of the pack and cover handed over), WALK.fake-state.json (the
fake platform's state after that walk) and update.mark (what the installer wrote), and upload-nopack.log/.rc of the upload walk started without a pack. CATALOG is the catalogue the fake platform served.
"""
import json
import os
import re
import sys

PACK = "自检光标.zip"
PACK_STATES = 17
COVER = "cover.gif"
UPDATE_VERSION = "2.1.0"
WALL_GOAL_S = 360

failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print("ok: %s" % name)
    else:
        failures += 1
        print("FAIL: %s%s" % (name, (": " + detail) if detail else ""))


def read_run(out, walk):
    """The walk's log lines and its report (None when there is none)."""
    text = open(os.path.join(out, walk + ".log"), encoding="utf-8", errors="replace").read()
    lines = text.splitlines()
    logs = [line[len("SELFTEST_LOG "):] for line in lines if line.startswith("SELFTEST_LOG ")]
    reports = [line[len("SELFTEST_REPORT "):] for line in lines
               if line.startswith("SELFTEST_REPORT ")]
    return logs, reports, "SELFTEST_TIMEOUT" in lines


class Fields:
    """Checks of one report, each named "walk.field"."""

    def __init__(self, walk, report):
        self.walk, self.r = walk, report

    def get(self, path):
        v = self.r
        for k in path.split("."):
            if not isinstance(v, dict) or k not in v:
                return KeyError
            v = v[k]
        return v

    def expect(self, path, test, want=""):
        v = self.get(path)
        name = "%s.%s" % (self.walk, path)
        if v is KeyError:
            check(name, False, "missing")
            return
        try:
            ok = bool(test(v))
        except Exception as e:  # a value of the wrong shape fails its check, not the judge
            ok, want = False, "%s (%s)" % (want, e)
        check(name, ok, "got %s%s" % (json.dumps(v, ensure_ascii=False)[:300],
                                      ", want " + want if want else ""))

    def absent(self, path):
        v = self.get(path)
        check("%s.%s absent" % (self.walk, path), v is KeyError,
              "" if v is KeyError else "got %s" % json.dumps(v, ensure_ascii=False))

    def equal(self, path, want):
        self.expect(path, lambda v: v == want, json.dumps(want, ensure_ascii=False))

    def true(self, *paths):
        for p in paths:
            self.equal(p, True)


def judge_full(f, catalog):
    skins = catalog["skins"]
    names = {s["name"] for s in skins}
    home = catalog["home"]
    home_cards = sum(min(8, len(home[k])) for k in ("maximumDownloads", "recommended", "latest"))
    newest = max(skins, key=lambda s: s["onShelfDate"])
    page = catalog["pageSize"]

    f.expect("userAgent", lambda v: isinstance(v, str) and "AppleWebKit" in v, "a WebKit agent")
    f.expect("dpr", lambda v: v > 0, "> 0")
    f.equal("info.selftest", True)
    f.equal("info.selftestMode", "full")
    f.expect("info.version", lambda v: isinstance(v, str) and v, "a version")
    f.equal("auth", "in")
    f.true("homeLoaded")
    f.equal("homeCards", home_cards)
    f.expect("heroTitle", lambda v: v in names, "a skin of the catalogue")
    f.expect("fonts", lambda v: v == ["Onest Variable:true", "Unbounded Variable:true",
                                      "JetBrains Mono Variable:true"], "all three true")
    f.true("heroTryon")
    f.expect("scopesHome", lambda v: any(s["name"] == "hero" and s["states"] > 0 for s in v),
             "a hero scope with states")
    f.expect("heroCursorCss", lambda v: v.startswith("url("), "a cursor image")
    f.true("discoverLoaded")
    f.expect("discoverCards",
             lambda v: 20 <= v <= len(skins) and (v % page == 0 or v == len(skins)),
             "whole pages of %d, at least 20, at most %d" % (page, len(skins)))
    f.expect("discoverCount", lambda v: re.search(r"\b%d\b" % len(skins), v), str(len(skins)))
    f.equal("tagChips", len(catalog["tags"]) + 1)
    f.true("detailLoaded")
    f.equal("detailTitle", newest["name"])
    f.equal("detailStates", len(newest["winList"]))
    f.true("fitReady")
    f.expect("scopesDetail",
             lambda v: any(s["name"] == "fit" and s["states"] >= len(newest["winList"])
                           for s in v), "a fit scope with every state")
    f.expect("ibeamCursorCss", lambda v: v.startswith("url("), "a cursor image")
    f.expect("fxCards", lambda v: v > 0, "> 0")
    f.equal("fxLoop.visibility", "visible")
    f.expect("fxLoop.ticksIn600ms", lambda v: v >= 6, ">= 6 (the loop ticks)")
    f.expect("fxLoop.instances", lambda v: v >= 1, ">= 1")
    f.true("overlay.windowExists")
    f.equal("overlay.windowSize", [1600, 1000])
    f.expect("overlay.overlay.pointerEvents", lambda v: v >= 60, ">= 60")
    f.expect("overlay.overlay.clicks", lambda v: v >= 1, ">= 1")
    f.equal("overlay.overlay.layers", {"click": "ripple", "screen": None, "trail": "stardust"})
    f.equal("overlay.monitors", 1)
    f.equal("overlay.leftDown", False)
    f.expect("overlay.pointer", lambda v: len(v) == 2, "[x, y]")
    f.expect("cursorStatus", lambda v: "applied" in v, "the cursor status")
    f.true("wechatQr")
    f.expect("wechatHint", lambda v: isinstance(v, str) and v, "a hint")
    f.true("wechatWindow.opened")
    f.equal("wechatWindow.code", "SELFTEST_CODE")
    f.true("wechatWindow.closedAfter")
    f.equal("update.ok", True)
    f.equal("update.update.version", UPDATE_VERSION)
    # A failed check is reported as the first 160 characters of its message, not the failure
    # value as JSON; a check that answered has no error.
    if f.get("update.ok") is False:
        f.expect("update.error", lambda v: isinstance(v, str) and len(v) <= 160
                 and not v.lstrip().startswith(("{", "[")),
                 "the failure's message, at most 160 characters")
    else:
        f.absent("update.error")
    for key in ("native", "afterClose", "afterShow"):
        f.true(key + ".trayReady", key + ".trayRegistered", key + ".closeToTray")
        f.expect(key + ".windows", lambda v: "main" in v, "main listed")
    f.equal("native.mainVisible", True)
    f.equal("afterClose.mainVisible", False)
    f.equal("afterShow.mainVisible", True)


def judge_upload(f, state, sizes):
    f.true("signedIn")
    kb = round(sizes["pack"] / 1024)
    f.equal("packFile", "%s (%d KB)" % (PACK, kb))
    f.expect("scanMs", lambda v: isinstance(v, int) and v >= 0, "whole ms")
    f.equal("pack.name", PACK[:-len(".zip")])
    f.equal("pack.files", PACK_STATES + 1)
    f.expect("pack.proposal", lambda v: len(v) == PACK_STATES and all("(inf)" in p for p in v),
             "%d states, all by the .inf" % PACK_STATES)
    f.expect("pack.failed", lambda v: len(v) == 1 and v[0].startswith("Broken.cur: "),
             "Broken.cur only")
    f.expect("draft.states", lambda v: len(v) == PACK_STATES, "%d states" % PACK_STATES)
    f.equal("draft.problem", None)
    f.true("editorShown")
    f.equal("tilesFilled", PACK_STATES)
    f.equal("resumeBar", 1)
    f.expect("tryScope", lambda v: v["name"] == "try" and v["states"] > 0, "a try scope")
    f.equal("coverInput", "image/gif %d" % sizes["cover"])
    f.true("coverDragHighlight", "coverPicked", "coverZoom")
    f.expect("coverOriginal", lambda v: v.startswith("image/gif %d " % sizes["cover"]),
             "the dropped GIF")
    f.expect("progressSeen", lambda v: len(v) >= 1, "progress texts")
    f.true("uploadEnabled", "toastAction", "listed", "processed")
    f.expect("uploadMs", lambda v: isinstance(v, int), "whole ms")
    f.expect("processMs", lambda v: isinstance(v, int), "whole ms")
    f.equal("upload.status", "done")
    f.true("customCover")
    f.expect("animCover", lambda v: v.split("?")[0].endswith(".gif"), "the GIF twin")
    f.expect("animCoverFetched", lambda v: re.fullmatch(r"image [1-9]\d*x[1-9]\d*", v),
             "image WxH")
    f.true("myUploadsStatic", "detailLoaded")
    f.equal("detailStates", PACK_STATES)
    f.expect("detailCover", lambda v: isinstance(v, str) and v, "a cover")
    name = f.get("upload.name")
    mine = [u for u in state["skins"] if u["fields"].get("name") == name]
    check("upload: the fake platform got one upload named %s" % name, len(mine) == 1,
          "%d found among %s" % (len(mine), [u["fields"].get("name") for u in state["skins"]]))
    if len(mine) == 1:
        check("upload: the fake platform got the GIF cover whole",
              mine[0]["cover_mime"] == "image/gif" and mine[0]["cover_size"] == sizes["cover"],
              "%s %d bytes" % (mine[0]["cover_mime"], mine[0]["cover_size"]))


def judge_edit(f, state, upload_report):
    f.true("signedIn")
    if upload_report is not None:
        f.equal("target.name", (upload_report.get("upload") or {}).get("name"))
    f.equal("target.review", "none")
    f.true("editButton", "opened", "blockedWithoutAgree", "helpGone", "badge")
    # The editor takes the upload id from its route and drops it once the upload is open.
    f.expect("routeAfterOpen", lambda v: json.loads(v)["name"] == "upload", "the editor")
    f.expect("notice", lambda v: isinstance(v, str) and v, "the editing notice")
    f.equal("tilesFilled", PACK_STATES)
    f.expect("saveLabel", lambda v: isinstance(v, str) and v, "a label")
    f.expect("dirtyStatus", lambda v: isinstance(v, str) and v, "a status")
    f.equal("after.status", "done")
    f.expect("after.name", lambda v: " 改" in v, "the new name")
    f.true("after.sameCursor")
    f.expect("newVersion", lambda v: v == f.get("target.version") + 1, "one more than before")
    f.expect("appliedUpdate", lambda v: v == f.get("newVersion"), "the new version")
    f.expect("coverOnlyFileSize", lambda v: v > 0, "> 0")
    f.expect("coverOnlyProgress", lambda v: len(v) >= 1, "progress texts")
    f.equal("coverOnly.status", "done")
    f.true("coverOnly.versionUnchanged", "coverOnly.coverChanged")
    f.equal("coverOnlyAppliedUpdate", None)
    name = (f.get("after.name") or "") + " 封面"
    mine = [u for u in state["skins"] if u["fields"].get("name") == name]
    check("edit: the fake platform holds the edited upload under %s" % name, len(mine) == 1,
          "%d found among %s" % (len(mine), [u["fields"].get("name") for u in state["skins"]]))
    if len(mine) == 1:
        check("edit: the fake platform got the drawn PNG cover", mine[0]["cover_mime"] == "image/png"
              and mine[0]["cover_size"] == f.get("coverOnlyFileSize"),
              "%s %d bytes" % (mine[0]["cover_mime"], mine[0]["cover_size"]))


def main(out, catalog_path):
    catalog = json.load(open(catalog_path, encoding="utf-8"))
    sizes = json.load(open(os.path.join(out, "inputs.json"), encoding="utf-8"))
    runs = [line.split() for line in open(os.path.join(out, "runs.txt")) if line.strip()]
    reports = {}
    for walk, rc, _ms in runs:
        logs, found, timeout = read_run(out, walk)
        check("%s: no SELFTEST_TIMEOUT" % walk, not timeout)
        check("%s: exit code 0" % walk, rc == "0", "exit code %s" % rc)
        if walk == "update":
            # A started installer ends the program before the report; what it found is logged.
            line = next((l for l in logs if l.startswith("update: found ")), None)
            check("update: the found line", line is not None, "missing")
            if line is not None:
                f = Fields("update", json.loads(line[len("update: found "):]))
                f.expect("currentVersion", lambda v: isinstance(v, str) and v, "a version")
                f.equal("found.version", UPDATE_VERSION)
                f.equal("modal", "update")
            check("update: no report once the installer started", not found,
                  "%d reports" % len(found))
            mark = os.path.join(out, "update.mark")
            check("update: the installer left its mark",
                  os.path.exists(mark) and open(mark).read().startswith("installed "))
            continue
        check("%s: one SELFTEST_REPORT" % walk, len(found) == 1, "%d reports" % len(found))
        if len(found) != 1:
            continue
        report = json.loads(found[0])
        reports[walk] = report
        f = Fields(walk, report)
        f.equal("errors", [])
        state = json.load(open(os.path.join(out, walk + ".fake-state.json"), encoding="utf-8"))
        if walk == "full":
            judge_full(f, catalog)
        elif walk == "upload":
            judge_upload(f, state, sizes)
        elif walk == "edit":
            judge_edit(f, state, reports.get("upload"))
    nopack = os.path.join(out, "upload-nopack.log")
    if os.path.exists(nopack):
        _logs, found, _timeout = read_run(out, "upload-nopack")
        rc = open(os.path.join(out, "upload-nopack.rc")).read().strip()
        check("upload without a pack: exit code 0", rc == "0", "exit code %s" % rc)
        check("upload without a pack: one SELFTEST_REPORT", len(found) == 1,
              "%d reports" % len(found))
        if len(found) == 1:
            f = Fields("upload-nopack", json.loads(found[0]))
            f.equal("errors", ['"QL_SELFTEST_PACK not set"'])
            f.true("signedIn")
            f.absent("packFile")
    total = 0.0
    for walk, _rc, ms in runs:
        secs = int(ms) / 1000
        total += secs
        print("selftest: %s walk %.1f s" % (walk, secs))
    print("selftest: %d walks %.1f s (goal: under %d s)" % (len(runs), total, WALL_GOAL_S))
    if failures:
        print("selftest: %d failure(s)" % failures)
        return 1
    print("selftest: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
