#!/usr/bin/env bash
# The run command's sample platform, in persistent mode, with the desktop program under Xvfb:
#   - one sample per state folder: a second start finds the running one, and a damaged store
#     is set aside with a message;
#   - first start: sign in by phone (code 123456), change the nickname, upload a pack for
#     publishing, see it listed after the review delay and found by search and tag, favour it,
#     apply it (the registry stand-in is written), quit;
#   - the sample and the app both start again: still signed in with that name, the upload
#     listed, the favourites kept;
#   - the size of the sample's database;
#   - no GTK, GLib or WebKit warning on the program's standard error (it runs with
#     G_DEBUG=fatal-criticals).
# Needs a test build (LUMETTO_TEST_HOOKS=ON: the walk is a script the shell runs in the page)
# in $BUILD_DIR (default build-test); the sample is started by scripts/sample-platform.sh
# from the same build, with the settings the run command gives a release build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
sample_build=${SAMPLE_BUILD_DIR:-$build}  # where the fake platform program is built
out=${SAMPLE_OUT:-$build/sample}
[ -x "$exe" ] || { echo "sample: $exe is missing (build with scripts/test.sh)"; exit 1; }

if [ -z "${LUMETTO_SAMPLE_INNER:-}" ]; then
  mkdir -p "$out"
  . "$root/tests/support/xvfb-session.sh"
  xvfb_session sample 301 340
  env "${session_env[@]}" XDG_STATE_HOME="$tmp/state" LUMETTO_SAMPLE_INNER=1 SAMPLE_TMP="$tmp" \
    SAMPLE_OUT="$out" dbus-run-session -- "$0"
  exit $?
fi

tmp=$SAMPLE_TMP
state=$tmp/state/lumetto-sample
. "$root/tests/support/glib-log.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
sample_pid=""
cleanup() { [ -n "$sample_pid" ] && kill "$sample_pid" 2>/dev/null || true; }
trap cleanup EXIT
openbox >"$tmp/openbox.log" 2>&1 &
wm=$!
trap 'cleanup; kill $wm 2>/dev/null || true' EXIT

start_sample() {  # prints the environment; sets sample_pid when this start made the sample
  local env_file=$1
  LUMETTO_SAMPLE_REVIEW_MS=1500 "$root/scripts/sample-platform.sh" "$sample_build" "$state" \
    >"$env_file"
  if grep -q '^export LUMETTO_SAMPLE_OWNED=1$' "$env_file"; then
    sample_pid=$(sed -n 's/^export LUMETTO_SAMPLE_PID=//p' "$env_file")
  fi
}

stop_sample() {
  kill "$sample_pid"
  while kill -0 "$sample_pid" 2>/dev/null; do sleep 0.05; done
  sample_pid=""
}
# Runs a phase of the walk and judges its report: phase, verify.py's last argument, message.
judge() {
  local phase=$1 arg=$2 what=$3 report
  report=$(walk "$phase" "$tmp/$phase.log")
  cp "$tmp/$phase.log.err" "$out/$phase.err" 2>/dev/null || true
  if python3 "$here/verify.py" "$phase" "$report" "$arg"; then
    pass "$what"
  else
    fail "$phase start: ${report:-no report}"; tail -5 "$tmp/$phase.log.err"
  fi
}

echo "== one sample per state folder"
start_sample "$tmp/env1"
port1=$(sed -n 's/^export QL_API_BASE=//p' "$tmp/env1")
start_sample "$tmp/env2"
port2=$(sed -n 's/^export QL_API_BASE=//p' "$tmp/env2")
if grep -q 'OWNED=0' "$tmp/env2" && [ "$port1" = "$port2" ]; then
  pass "a second start finds the running sample at $port1"
else
  fail "a second start: $(tr '\n' ' ' <"$tmp/env2")"
fi
running=$(pgrep -c -f -- "--port-file $state/port" || true)
[ "$running" = 1 ] && pass "one sample process" || fail "$running sample processes"

pack=$tmp/样品光标.zip
/usr/bin/python3 "$root/tests/selftest/make_inputs.py" pack "$pack"
name="样品光标 $(date +%H%M%S)"
walk() {  # phase log
  local phase=$1 log=$2
  {
    echo "window.SAMPLE_PHASE = \"$phase\";"
    echo "window.SAMPLE_NAME = \"$name\";"
    echo "window.SAMPLE_PACK_B64 = \"$(base64 -w0 "$pack")\";"
    cat "$here/walk.js"
  } >"$tmp/walk-$phase.js"
  set +e
  (
    # shellcheck disable=SC1090
    . "$tmp/env1"
    G_DEBUG=fatal-criticals LUMETTO_E2E_SCRIPT="$tmp/walk-$phase.js" timeout 150 "$exe" \
      >"$log" 2>"$log.err"
  )
  set -e
  grep '^E2E_REPORT main ' "$log" | head -1 | cut -d' ' -f3-
}

echo "== first start: sign in, upload, review, apply"
judge first "$tmp/state/lumetto/registry.json" \
  "signed in by phone, uploaded, listed after review, found, favoured and applied"

echo "== the sample and the app start again"
stop_sample
start_sample "$tmp/env1"
judge again "$name" "still signed in, the upload listed, the favourites kept"
size=$(stat -c %s "$state/sample.db")
echo "sample database: $size bytes"
echo "$size" >"$out/sample-db-size.txt"

echo "== a damaged store is set aside"
stop_sample
printf 'this is no database %.0s' $(seq 400) >"$state/sample.db"
start_sample "$tmp/env3" 2>"$tmp/env3.err"
if grep -q 'is damaged' "$tmp/env3.err" && ls "$state"/sample.db.damaged-* >/dev/null 2>&1; then
  pass "damaged store kept aside: $(head -1 "$tmp/env3.err")"
else
  fail "damaged store: $(cat "$tmp/env3.err")"
fi

echo "== no GTK, GLib or WebKit warnings"
if glib_log_clean "$tmp"/*.log.err >"$tmp/glib-log.txt"; then
  pass "no CRITICAL or WARNING line on the standard error of either start"
else
  fail "warnings on standard error:"; cat "$tmp/glib-log.txt"
fi

[ "$failures" -eq 0 ]
