#!/usr/bin/env bash
# Import benchmark: a 21-file pack (folder and zip), single .cur/.ico/.gif files against
# Pillow in the same run, and the peak memory of the largest legal inputs.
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

echo "== single files: this importer (decode and normalise) against Pillow (decode)"
singles=("$data"/single/*)
"$bin" --repeat 20 "${singles[@]}" > "$data/ours.jsonl"
/usr/bin/python3 "$root/bench/import/pillow_decode.py" --repeat 20 "${singles[@]}" > "$data/pillow.jsonl"
/usr/bin/python3 - "$data/ours.jsonl" "$data/pillow.jsonl" <<'PY'
import json, sys
ours = {d["input"]: d["ms"] for d in map(json.loads, open(sys.argv[1]))}
pil = {d["input"]: d["ms"] for d in map(json.loads, open(sys.argv[2]))}
for k in ours:
    print("%-40s ours %8.3f ms  pillow %8.3f ms  ratio %.2f" % (k.split("/")[-1], ours[k], pil[k], ours[k] / pil[k]))
print("total ours %.3f ms, pillow %.3f ms, ratio %.2f" % (sum(ours.values()), sum(pil.values()), sum(ours.values()) / sum(pil.values())))
PY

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
