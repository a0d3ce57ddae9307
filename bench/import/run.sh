#!/usr/bin/env bash
# Import benchmark: a 21-file pack (folder and zip), single .cur/.ico/.gif files against
# Pillow in the same run, PNG decoding against libpng and libspng, 256 px PNG cursors and a
# 2.3 MB cape, and the peak memory of the largest legal inputs.
# Usage: bench/import/run.sh [BUILD_DIR]   (inputs are made once under BUILD_DIR/bench-import)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
bin=$build/bench/import/import
data=$build/bench-import
if [ ! -f "$data/.done" ]; then
  rm -rf "$data"
  /usr/bin/python3 "$root/libs/skin-core/tests/fixtures/make_pack_bench.py" "$data"
  touch "$data/.done"
fi

echo "== pack of 21 files (target: under 150 ms)"
"$bin" --repeat 10 "$data/pack/Neon" "$data/pack.zip" |
  /usr/bin/python3 -c 'import sys, json
for d in map(json.loads, sys.stdin):
    print(d["input"], d["ms"], "ms", len(d.get("states", [])), "states", d.get("error", ""))'

echo "== single files: this importer (decode alone; decode and normalise) against Pillow (decode)"
singles=("$data"/single/* "$data"/png/art256.cur "$data"/png/art256x24.ani)
"$bin" --repeat 20 --decode-only "${singles[@]}" > "$data/decode.jsonl"
"$bin" --repeat 20 "${singles[@]}" > "$data/ours.jsonl"
/usr/bin/python3 "$root/bench/import/pillow_decode.py" --repeat 20 "${singles[@]}" > "$data/pillow.jsonl"
/usr/bin/python3 - "$data/decode.jsonl" "$data/ours.jsonl" "$data/pillow.jsonl" <<'PY'
import json, sys
decode, ours, pil = ({d["input"]: d.get("ms") for d in map(json.loads, open(f))} for f in sys.argv[1:4])
def ms(v):
    return "%9.4f ms" % v if v is not None else "   failed  "
for k in ours:
    print("%-24s decode %s  import %s  pillow %s" % (k.split("/")[-1], ms(decode.get(k)), ms(ours[k]), ms(pil.get(k))))
# Totals per kind of file (b*.ico bitmap icons, i*.ico PNG icons, c*.cur bitmap cursors).
kinds = {"b": "bitmap .ico", "i": "PNG .ico", "c": "bitmap .cur", "g": ".gif"}
totals = {}
for k in ours:
    name = k.split("/")[-1]
    kind = kinds.get(name[0], name) if "/single/" in k else name
    t = totals.setdefault(kind, [0, 0.0, 0.0, 0.0])
    t[0] += 1
    for i, d in ((1, decode), (2, ours), (3, pil)):
        t[i] += d.get(k) or 0
for kind, (n, dec, imp, p) in totals.items():
    print("total %-18s decode %9.4f ms  import %9.4f ms  pillow %9.4f ms  (%d files)" % (kind, dec, imp, p, n))
PY

echo "== PNG decoding: the importer's decoder against libpng alone and libspng"
"$build/bench/png/png" "$data"/png/art256.png "$data"/png/noise256.png "$data"/png/art256.cur \
  "$data"/png/art256x24.ani

echo "== cape of 18 cursors at four scales, 2.3 MB (target: under 30 ms)"
"$bin" --repeat 20 "$data"/png/retina.cape |
  /usr/bin/python3 -c 'import sys, json
for d in map(json.loads, sys.stdin):
    print(d["input"].split("/")[-1], d["ms"], "ms", len(d.get("states", [])), "states", d.get("error", ""))'


echo "== GIF disposal: 600 one-pixel frames on a 2048 x 2048 screen, restore to previous against leave"
"$bin" --repeat 3 "$data"/disposal/restore_previous.gif "$data"/disposal/leave.gif |
  /usr/bin/python3 -c 'import sys, json
for d in map(json.loads, sys.stdin):
    print(d["input"].split("/")[-1], d["ms"], "ms", d.get("error", ""))'

echo "== peak memory of the largest legal inputs (target: under 1.5 GiB)"
for input in "$data"/worst/zip160.zip "$data"/worst/gifs120/Neon "$data"/worst/ani512.ani \
             "$data"/worst/gif2048.gif; do
  /usr/bin/time -v "$bin" "$input" 2> "$data/time.txt" | cut -c1-200
  grep -E 'Maximum resident' "$data/time.txt"
done
