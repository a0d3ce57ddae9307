#!/usr/bin/env bash
# The program's own self-test walks under a desktop like a user's: Xvfb, a window manager
# (openbox), a compositing manager (xcompmgr), a tray host (trayer) and a session bus, against
# the fake platform over HTTPS with its test CA trusted for that host alone and a seeded
# session. The walks run in the order upload, edit, full, update (the edit walk edits what the
# upload walk made); judge.py checks each report against what the fake platform was given and
# prints the wall time of each walk and of all of them. The program runs with
# G_DEBUG=fatal-criticals, and no walk may leave a GTK, GLib or WebKit warning on its standard
# error.
# Needs a test build (LUMETTO_TEST_HOOKS=ON) in $BUILD_DIR (default build-test).
#   SELFTEST_WALKS="full update" runs only those walks (the default is all four, in this order).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
fake=$build/tests/fake-platform/fake-platform
for bin in "$exe" "$fake"; do
  [ -x "$bin" ] || { echo "selftest: $bin is missing (build with scripts/test.sh)"; exit 1; }
done

if [ -z "${LUMETTO_SELFTEST_INNER:-}" ]; then
  . "$root/tests/support/xvfb-session.sh"
  xvfb_session selftest 231 300
  chmod 700 "$tmp/data"
  env "${session_env[@]}" XDG_STATE_HOME="$tmp/state" LUMETTO_SELFTEST_INNER=1 \
    SELFTEST_TMP="$tmp" SELFTEST_OUT="${SELFTEST_OUT:-$build/selftest}" dbus-run-session -- "$0"
  exit $?
fi

tmp=$SELFTEST_TMP
out=$SELFTEST_OUT
. "$root/tests/support/glib-log.sh"
rm -rf "$out"
mkdir -p "$out"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() {  # seconds command...
  local secs=$1
  shift
  for _ in $(seq $((secs * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The tray host first, then the window manager (which takes over the panel as it starts), then
# the compositing manager. Started after the window manager, the tray host was seen to hang
# before making its panel on a busy machine.
tray_host() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }
trayer --edge top --align right --widthtype request --height 32 --transparent false \
  >"$tmp/trayer.log" 2>&1 &
pids+=("$!")
wait_for 20 tray_host || { echo "FAIL: the tray host did not start"; cat "$tmp/trayer.log"; exit 1; }
openbox >"$tmp/openbox.log" 2>&1 &
pids+=("$!")
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 20 wm_ready || { echo "FAIL: the window manager did not start"; exit 1; }
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
pids+=("$!")

# The fake platform with generated content, a catalogue large enough for the discovery page's
# first pages, and one session token it knows.
"$root/tests/fake-platform/make-test-pki.sh" "$tmp/pki" >/dev/null
/usr/bin/python3 "$root/tests/fake-platform/make-test-data.py" "$tmp/content" >/dev/null
/usr/bin/python3 "$here/make_inputs.py" catalog "$tmp/content" 26
"$fake" --pki "$tmp/pki" --port 0 --port-file "$tmp/port" --http-port-file "$tmp/http-port" \
  --data "$tmp/content" >"$tmp/fake.log" 2>&1 &
pids+=("$!")
wait_for 20 test -s "$tmp/port" || { echo "FAIL: the fake platform did not start"; exit 1; }
port=$(cat "$tmp/port")
admin="http://127.0.0.1:$(cat "$tmp/http-port")/__fake"
token=tok-selftest-$$
curl -sf -X POST "$admin/config" -d '{"token_policy":"issued","upload_process_ms":6000}' >/dev/null
curl -sf -X POST "$admin/tokens" -d "{\"token\":\"$token\"}" >/dev/null
session_dir=$XDG_DATA_HOME/com.lumetto.desktop
mkdir -p "$session_dir"
chmod 700 "$session_dir"
(umask 077 && printf '{"token":"%s"}' "$token" >"$session_dir/session.json")

# What the upload walk imports, and the update the update walk installs: a signed installer
# that leaves a mark where the harness can see it.
/usr/bin/python3 "$here/make_inputs.py" pack "$tmp/自检光标.zip"
/usr/bin/python3 "$here/make_inputs.py" cover "$tmp/cover.gif"
printf '{"pack":%d,"cover":%d}' "$(stat -c %s "$tmp/自检光标.zip")" "$(stat -c %s "$tmp/cover.gif")" \
  >"$out/inputs.json"
mark=$tmp/installer-mark
printf '#!/bin/sh\nprintf "installed %%s" "$0" > "%s"\n' "$mark" >"$tmp/installer.sh"
minisign -G -W -p "$tmp/update.pub" -s "$tmp/update.key" >/dev/null
minisign -S -s "$tmp/update.key" -m "$tmp/installer.sh" -x "$tmp/installer.sh.minisig" \
  -t "timestamp:1" >/dev/null
/usr/bin/python3 - "$tmp" "$admin" <<'PY'
import base64, json, sys, urllib.request
tmp, admin = sys.argv[1], sys.argv[2]
installer = open(tmp + "/installer.sh", "rb").read()
body = {
    "manifest": {
        "version": "2.1.0", "notes": "• 自检更新", "pub_date": "2026-12-01T08:00:00+08:00",
        "platforms": {"linux-x86_64": {
            "url": "{origin}/update/files/lumetto-2.1.0-setup.sh",
            "signature": open(tmp + "/installer.sh.minisig").read()}},
    },
    "files": {"lumetto-2.1.0-setup.sh": base64.b64encode(installer).decode()},
}
req = urllib.request.Request(admin + "/update", json.dumps(body).encode(), method="POST")
urllib.request.urlopen(req).read()
PY

export QL_API_BASE="https://127.0.0.1:$port"
export QL_API_CA="$tmp/pki/ca.pem"
QL_API_PUBKEY="$(cat "$tmp/pki/api-public.pem")"
export QL_API_PUBKEY
export QL_TEST_WECHAT_ORIGIN="https://127.0.0.1:$port"
export QL_UPDATE_ENDPOINT="https://127.0.0.1:$port/update/latest.json"
QL_UPDATE_PUBKEY="$(base64 -w0 "$tmp/update.pub")"
export QL_UPDATE_PUBKEY
export QL_SELFTEST_PACK="$tmp/自检光标.zip"
export QL_SELFTEST_COVER="$tmp/cover.gif"

walks=${SELFTEST_WALKS:-upload edit full update}
for walk in $walks; do
  echo "== $walk walk"
  mkdir -p "$out/$walk"
  start=$(date +%s%N)
  set +e
  G_DEBUG=fatal-criticals QL_SELFTEST=$walk QL_SNAPSHOT_DIR="$out/$walk" timeout 480 "$exe" \
    >"$out/$walk.log" 2>"$out/$walk.err"
  rc=$?
  set -e
  echo "$walk $rc $((($(date +%s%N) - start) / 1000000))" >>"$out/runs.txt"
  curl -sf "$admin/state" >"$out/$walk.fake-state.json"
  if [ "$walk" = update ]; then
    # The installer runs detached; give it its moment to leave the mark.
    wait_for 10 test -s "$mark" || true
    cp "$mark" "$out/update.mark" 2>/dev/null || true
  fi
done

echo "== upload walk without a pack"
set +e
env -u QL_SELFTEST_PACK G_DEBUG=fatal-criticals QL_SELFTEST=upload timeout 120 "$exe" \
  >"$out/upload-nopack.log" 2>"$out/upload-nopack.err"
echo $? >"$out/upload-nopack.rc"
set -e

echo "== no GTK, GLib or WebKit warnings"
glib_clean=1
if glib_log_clean "$out"/*.err; then
  echo "ok: no CRITICAL or WARNING line on the standard error of any walk"
else
  echo "FAIL: the warnings above on standard error"
  glib_clean=0
fi

set +e
/usr/bin/python3 "$here/judge.py" "$out" "$tmp/content/catalog.json"
judged=$?
set -e
if [ $glib_clean -eq 0 ]; then
  echo "selftest: GTK, GLib or WebKit warnings on standard error"
  exit 1
fi
exit $judged
