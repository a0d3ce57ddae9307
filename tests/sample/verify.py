"""Checks a report of the sample walk (tests/sample/walk.js)."""
import json
import sys

phase, report = sys.argv[1], json.loads(sys.argv[2]) if sys.argv[2] else {}
assert "error" not in report, report.get("error")
assert report["phase"] == phase, report
if phase == "first":
    assert report["nick"] == "样品用户", report
    assert report["states"], report
    assert report["listed"] == {"status": "done", "review": "listed"}, report["listed"]
    assert report["search"] is True and report["tag"] is True, report
    applied = report["applied"]["applied"]
    assert applied and applied["id"] == report["uploadId"], report["applied"]
    with open(sys.argv[3], encoding="utf-8") as f:
        hive = json.load(f)
    flat = json.dumps(hive, ensure_ascii=False)
    assert "Control Panel\\\\Cursors" in flat, flat[:400]
    assert "arrow" in flat.lower(), flat[:600]
    print("first:", report["uploadId"], "listed and applied")
else:
    name = sys.argv[3]
    assert report["signedIn"] == "样品用户" and report["user"] == "样品用户", report
    assert {"name": name, "review": "listed", "status": "done"} in report["uploads"], report
    assert "1001" in report["favourites"] and len(report["favourites"]) == 2, report
    assert report["status"]["applied"]["name"] == name, report["status"]
    print("again: signed in,", len(report["uploads"]), "upload(s),", report["favourites"])
