#!/usr/bin/env bash
# Figures of the effects back end (a test build in $BUILD_DIR, default build-test):
#   - the pointer tracker at rest: CPU share of one core (goal under 0.5 %);
#   - pointer move to event in the overlay page: latency, median, p95 and worst of 300 moves
#     (goal under 10 ms); the overlay page is stood in for by latency.js.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
[ -x "$exe" ] && [ -x "$build/bench/fx/bench_fx_tracker" ] \
  || { echo "bench: a build with -DLUMETTO_TEST_HOOKS=ON is needed in $build"; exit 1; }

if [ -z "${LUMETTO_BENCH_INNER:-}" ]; then
  "$build/bench/fx/bench_fx_tracker" "${FX_IDLE_SECONDS:-10}"
  tmp=$(mktemp -d)
  Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$tmp/display" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
  for _ in $(seq 300); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  mkdir -p "$tmp/cache" "$tmp/data" "$tmp/runtime" "$tmp/home"
  chmod 700 "$tmp/runtime"
  env DISPLAY=":$(head -1 "$tmp/display")" HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" \
    XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime" LUMETTO_BENCH_INNER=1 BENCH_TMP="$tmp" \
    dbus-run-session -- "$0" 2>/dev/null
  exit $?
fi

tmp=$BENCH_TMP
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
openbox >/dev/null 2>&1 &
pids+=("$!")
xcompmgr >/dev/null 2>&1 &
pids+=("$!")
LUMETTO_E2E_SCRIPT="$here/latency.js" "$exe" >"$tmp/app.log" 2>/dev/null &
pids+=("$!")
for _ in $(seq 300); do grep -q '^E2E_REPORT fx-overlay {"ready"' "$tmp/app.log" && break; sleep 0.1; done
python3 "$here/move_pointer.py" 300 25 >"$tmp/moves.txt"
for _ in $(seq 50); do
  [ "$(grep -c '"arrived"' "$tmp/app.log")" -ge 15 ] && break
  sleep 0.1
done
python3 - "$tmp/moves.txt" "$tmp/app.log" <<'PY'
import json, statistics, sys
moves = {}
for line in open(sys.argv[1]):
    x, y, t = line.split()
    moves.setdefault((float(x), float(y)), float(t))
lat = []
for line in open(sys.argv[2]):
    if line.startswith('E2E_REPORT fx-overlay {"arrived"'):
        for x, y, t in json.loads(line.split(" ", 2)[2])["arrived"]:
            if (x, y) in moves:
                lat.append(t - moves.pop((x, y)))
if not lat:
    sys.exit("no pointer event reached the page")
lat.sort()
p95 = lat[int(0.95 * (len(lat) - 1))]
print(f"pointer move to event in the page: median {statistics.median(lat):.2f} ms, "
      f"p95 {p95:.2f} ms, worst {lat[-1]:.2f} ms ({len(lat)} of 300 moves matched)")
PY
