#!/usr/bin/env bash
# CPU share of one core of every process of the app at rest, in the states a user leaves it in:
# the window shown on the home page and on the library with the pointer outside, minimised,
# hidden to the tray, and the cursor effects on with the pointer still, each over IDLE_SECONDS
# (default 10), each session once without and once with a compositing manager, IDLE_RUNS times
# (default 3) to give a range. It uses the release build as scripts/run.sh makes it (building it
# when a source changed) against the local sample platform, under an Xvfb of its own with a
# window manager, a session bus and an XEmbed tray host.
#   usage: bench/idle/run.sh [--no-build]
# Figures: CPU time of each process (/proc/PID/stat) over the wall time of the state; other load
# on the machine changes them little. Screenshots of each state go to $IDLE_OUT (default
# build-release/idle).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build-release}
sample_build=${SAMPLE_BUILD_DIR:-$root/build-sample}
if [ "${1:-}" != "--no-build" ]; then
  SAMPLE_BUILD_DIR=$sample_build "$root/scripts/run.sh" --build-only
fi
exe=$BUILD_DIR/src/shell/linux/lumetto
platform=$sample_build/tests/fake-platform/fake-platform
[ -x "$exe" ] && [ -x "$platform" ] || { echo "idle: the release build is missing (scripts/run.sh --build-only)"; exit 1; }
out=${IDLE_OUT:-$BUILD_DIR/idle}
mkdir -p "$out"
runs=${IDLE_RUNS:-3}
results=$(mktemp)
trap 'rm -f "$results"' EXIT

. "$root/tests/support/xvfb-session.sh"
for run in $(seq "$runs"); do
  for comp in none xcompmgr; do
    (
      xvfb_session idle 231 290
      env "${session_env[@]}" IDLE_TMP="$tmp" IDLE_RUN="$run" IDLE_COMP="$comp" \
        dbus-run-session -- /usr/bin/python3 "$here/idle.py" "$exe" "$root" "$sample_build" \
        "$out" "$results"
    )
  done
done
/usr/bin/python3 "$here/idle.py" --table "$results"
