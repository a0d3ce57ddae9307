#!/usr/bin/python3
"""Prints the entries of the zip named as the first argument as one JSON object, read by
Python's own zipfile, so that the package writer is checked by an independent reader."""
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    out = {"comment": z.comment.decode("latin-1"), "bad": bad, "entries": []}
    for i in z.infolist():
        out["entries"].append({
            "name": i.filename,
            "method": i.compress_type,
            "date": list(i.date_time),
            "mode": i.external_attr >> 16,
            "system": i.create_system,
            "flags": i.flag_bits,
            "extra": i.extra.hex(),
            "size": i.file_size,
        })
    out["manifest"] = z.read("skin.json").decode("utf-8")
print(json.dumps(out))
