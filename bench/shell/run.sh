#!/usr/bin/env bash
# Figures of the desktop shell under Xvfb (a test build in $BUILD_DIR, default build-test):
#   - command round trip page -> back end -> page for app_info: median and p99 of 1,000 calls;
#   - a 32 MiB raw body through the command scheme: time, and the peak memory of the program
#     above its resident size before the call;
#   - start to window `main` mapped (and its page loaded), three starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
[ -x "$exe" ] || { echo "bench: $exe is missing (a build with -DLUMETTO_TEST_HOOKS=ON)"; exit 1; }

if [ -z "${LUMETTO_BENCH_INNER:-}" ]; then
  tmp=$(mktemp -d)
  display=""
  for n in $(seq 161 230); do
    if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then display=:$n; break; fi
  done
  [ -n "$display" ] || { echo "bench: no free display number"; exit 1; }
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  mkdir -p "$tmp/cache" "$tmp/data" "$tmp/runtime" "$tmp/home"
  chmod 700 "$tmp/runtime"
  env DISPLAY="$display" HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
    XDG_RUNTIME_DIR="$tmp/runtime" LUMETTO_BENCH_INNER=1 BENCH_TMP="$tmp" \
    dbus-run-session -- "$0" 2>/dev/null
  exit $?
fi

tmp=$BENCH_TMP
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 0.5

LUMETTO_E2E_SCRIPT="$here/bench.js" timeout 120 "$exe" >"$tmp/bench.log" 2>/dev/null || true
report=$(grep '^E2E_REPORT main ' "$tmp/bench.log" | head -1 | cut -d' ' -f3-)
[ -n "$report" ] || { echo "bench: no report"; exit 1; }
python3 - "$report" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if "error" in r:
    print("bench error:", r["error"]); sys.exit(1)
print(f"app_info round trip, 1000 calls: median {r['medianMs']:.3f} ms, p99 {r['p99Ms']:.3f} ms, "
      f"max {r['maxMs']:.3f} ms, mean {r['totalMs'] / 1000:.3f} ms (page clock in 1 ms steps; target: median < 1 ms)")
print(f"app_info round trip, 100 batches of 10 calls: median {r['batchMedianMs']:.2f} ms per call, "
      f"p99 {r['batchP99Ms']:.2f} ms per call")
for i, b in enumerate(r["big"]):
    print(f"32 MiB raw body #{i + 1}: {b['ms']:.1f} ms, program peak {b['peakAfterKiB'] / 1024:.1f} MiB, "
          f"{b['extraKiB'] / 1024:.1f} MiB above the {b['rssBeforeKiB'] / 1024:.1f} MiB before "
          f"= {b['extraKiB'] / 32768:.2f}x the body (targets: < 300 ms, < 3x)")
PY

for i in 1 2 3; do
  t0=$(date +%s%3N)
  "$exe" >"$tmp/start$i.log" 2>/dev/null &
  pid=$!
  for _ in $(seq 300); do grep -q '^E2E_LOADED main' "$tmp/start$i.log" && break; sleep 0.01; done
  mapped=$(awk '/^E2E_MAPPED main/ {print $3; exit}' "$tmp/start$i.log")
  loaded=$(awk '/^E2E_LOADED main/ {print $3; exit}' "$tmp/start$i.log")
  echo "start #$i: window main mapped after $((mapped - t0)) ms, page loaded after $((loaded - t0)) ms (target: shown < 1500 ms)"
  kill $pid; wait $pid 2>/dev/null || true
done
