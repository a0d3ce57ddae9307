"""Checks the main road's report and the registry stand-in it left behind."""
import json
import sys

report = json.loads(sys.argv[1]) if sys.argv[1] else {}
assert "error" not in report, report.get("error")
assert report["ring"] is True, report
assert report["fitCursor"].startswith('url("data:image/png'), report["fitCursor"]
assert "install" in report["stages"] and "done" in report["stages"], report["stages"]
assert report["inUse"] in ("In use", "使用中", "Используется"), report["inUse"]
applied = report["status"]["applied"]
assert applied and applied["name"] == report["name"], report["status"]
assert report["sidebar"] == report["name"], (report["sidebar"], report["name"])

with open(sys.argv[2], encoding="utf-8") as f:
    text = f.read()
hive = json.loads(text)
flat = json.dumps(hive, ensure_ascii=False)
assert "Control Panel\\\\Cursors" in flat, flat[:400]
assert "arrow" in flat.lower(), flat[:400]
print("road:", report["name"], "applied; registry", len(text), "bytes")
