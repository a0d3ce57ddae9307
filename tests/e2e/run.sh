#!/usr/bin/env bash
# End-to-end checks of the desktop program under Xvfb, with a window manager and a session bus.
# Needs a test build (LUMETTO_TEST_HOOKS=ON) in $BUILD_DIR (default build-test).
#   - in-page checks: commands through the command channel (JSON, raw bodies with "x-" headers,
#     raw answers, "not found", "not allowed by ACL"), events, the `skin` scheme, the page's
#     security policy, the overlay window's permissions;
#   - window `main`: size, screenshot;
#   - a second start hands over to the first (shown, un-minimised, focused) and exits 0;
#     with QL_SELFTEST set (even empty) a second start runs as an instance of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
out=${E2E_OUT:-$build/e2e}
[ -x "$exe" ] || { echo "e2e: $exe is missing (build with scripts/test.sh)"; exit 1; }

if [ -z "${LUMETTO_E2E_INNER:-}" ]; then
  mkdir -p "$out"
  . "$root/tests/support/xvfb-session.sh"
  xvfb_session e2e 91 160
  env "${session_env[@]}" LUMETTO_E2E_INNER=1 E2E_TMP="$tmp" E2E_OUT="$out" \
    dbus-run-session -- "$0"
  exit $?
fi

# Inside the session.
tmp=$E2E_TMP
# A GTK, GLib or WebKit CRITICAL ends the program, and so fails the check that ran it.
export G_DEBUG=fatal-criticals
openbox >"$tmp/openbox.log" 2>&1 &
wm=$!
pids=("$wm")
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
sleep 0.5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Waits until a log holds a line matching the pattern.
wait_line() {
  local file=$1 pattern=$2 secs=${3:-30}
  for _ in $(seq $((secs * 10))); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "== in-page checks"
python3 "$here/http_server.py" "$tmp/http.log" >"$tmp/http.port" &
pids+=("$!")
wait_line "$tmp/http.port" '[0-9]' 10 || fail "the outside test site did not start"
port=$(head -1 "$tmp/http.port")
# An HTTPS site whose certificate comes from a test CA (the project's own PKI script).
"$root/tests/fake-platform/make-test-pki.sh" "$tmp/pki" >/dev/null
python3 "$here/http_server.py" "$tmp/https.log" "$tmp/pki/server.pem" "$tmp/pki/server-key.pem" \
  >"$tmp/https.port" &
pids+=("$!")
wait_line "$tmp/https.port" '[0-9]' 10 || fail "the HTTPS test site did not start"
sport=$(head -1 "$tmp/https.port")
{
  echo "window.E2E_HTTP = \"http://127.0.0.1:$port\";"
  echo "window.E2E_HTTPS = \"https://127.0.0.1:$sport\";"
  echo "window.E2E_HTTPS_OTHER_NAME = \"https://localhost:$sport\";"
  cat "$here/checks.js"
} >"$tmp/checks.js"
for run in 1 2; do
  # The first run takes the test site for the platform and trusts its CA for that host alone.
  platform=()
  [ $run -eq 1 ] && platform=(QL_API_BASE="https://127.0.0.1:$sport/api" QL_API_CA="$tmp/pki/ca.pem")
  : >"$tmp/opened$run.txt"
  set +e
  env "${platform[@]}" PATH="$here/fake-bin:$PATH" E2E_OPENED="$tmp/opened$run.txt" \
    LUMETTO_E2E_SCRIPT="$tmp/checks.js" timeout 90 "$exe" >"$tmp/checks$run.log" 2>"$tmp/checks$run.err"
  rc=$?
  set -e
  if ! grep -q '^E2E_REPORT main ' "$tmp/checks$run.log"; then
    fail "run $run: the program gave no report"; tail -20 "$tmp/checks$run.err"; tail -20 "$tmp/checks$run.log"
    continue
  fi
  [ $rc -eq 0 ] && pass "run $run: closing main ends the program with 0" || fail "run $run: exit code $rc"
  grep '^E2E_REPORT main ' "$tmp/checks$run.log" | head -1 | cut -d' ' -f3- >"$E2E_OUT/checks$run.json"
  python3 "$here/verify_checks.py" "$E2E_OUT/checks$run.json" "$run" || failures=$((failures + 1))
  # Each address reached the opener as its one argument, nothing else was opened; main's own
  # navigation to the outside site (a user gesture: the script runs as one) went there too.
  printf '%s\n' "1|tel:+8612345" "1|https://example.com/a%20b?x=1&y=%27;rm" "1|mailto:someone@example.com" \
    "1|http://127.0.0.1:$port/main-nav" "1|mouse" \
    | sort >"$tmp/opened.want"
  if sort "$tmp/opened$run.txt" | cmp -s - "$tmp/opened.want"; then
    pass "run $run: the opener got exactly the allowed addresses"
  else
    fail "run $run: opened: $(tr '\n' ' ' <"$tmp/opened$run.txt")"
  fi
done
grep -q '^/start' "$tmp/http.log" && pass "the outside site saw /start" || fail "the outside site never saw /start"
grep -q '^/blocked' "$tmp/http.log" && fail "a cancelled redirect was loaded" || pass "the cancelled redirect never loaded"
grep -q '^/main-nav' "$tmp/http.log" && fail "window main navigated to an outside site" \
  || pass "window main never navigated to the outside site"

echo "== window main and a second start"
"$exe" >"$tmp/first.log" 2>"$tmp/first.err" &
first=$!
pids+=("$first")
if ! wait_line "$tmp/first.log" '^E2E_MAPPED main' 30; then
  fail "window main did not appear"; tail -20 "$tmp/first.err"
else
  wait_line "$tmp/first.log" '^E2E_LOADED main' 30 || fail "page of main did not load"
  sleep 1.5
  wid=$(xdotool search --sync --onlyvisible --name '^Lumetto$' | head -1)
  geom=$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {print $2}')
  [ "$geom" = "1240x820" ] && pass "main is 1240x820" || fail "main geometry $geom"
  pos=$(xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2}')
  [ "$pos" = "180,90" ] && pass "main is centred on the 1600x1000 screen" || fail "main at $pos"
  import -window root "$E2E_OUT/main.png" && pass "screenshot in $E2E_OUT/main.png"
  xprop -id "$wid" _MOTIF_WM_HINTS | grep -q '0x2, 0x0, 0x0' && pass "main has no decorations" \
    || fail "main decorations: $(xprop -id "$wid" _MOTIF_WM_HINTS)"
  # Minimum size: asking for less leaves 1024 x 700.
  xdotool windowsize "$wid" 600 400; sleep 0.5
  geom=$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {print $2}')
  [ "$geom" = "1024x700" ] && pass "main keeps its minimum size" || fail "main shrank to $geom"
  xdotool windowsize "$wid" 1240 820

  xdotool windowminimize --sync "$wid" || true
  sleep 0.5
  xprop -id "$wid" _NET_WM_STATE | grep -q HIDDEN && pass "main minimised" || fail "main not minimised"
  set +e
  timeout 20 "$exe" --some argument >"$tmp/second.log" 2>"$tmp/second.err"
  rc=$?
  set -e
  [ $rc -eq 0 ] && pass "second start exits 0" || fail "second start exit code $rc"
  grep -q E2E_MAPPED "$tmp/second.log" && fail "second start showed a window" \
    || pass "second start showed no window"
  sleep 1
  xprop -id "$wid" _NET_WM_STATE | grep -q HIDDEN && fail "main still minimised" \
    || pass "main un-minimised"
  active=$(xdotool getactivewindow 2>/dev/null || echo none)
  [ "$active" = "$wid" ] && pass "main has the focus" || fail "active window $active, main $wid"
  kill -0 "$first" 2>/dev/null && pass "first instance still runs" || fail "first instance ended"

  # QL_SELFTEST present in any form, even empty: no guard, a second instance of its own.
  QL_SELFTEST= "$exe" >"$tmp/third.log" 2>"$tmp/third.err" &
  third=$!
  pids+=("$third")
  wait_line "$tmp/third.log" '^E2E_MAPPED main' 30 && pass "with QL_SELFTEST set a second instance runs" \
    || fail "with QL_SELFTEST set no second instance ran"
  kill "$third" 2>/dev/null || true
fi
kill "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true

echo "== overlay window"
# With a compositing manager the overlay (400 x 300 at 0,0) is transparent, and the pointer
# over it belongs to the window beneath.
xcompmgr >/dev/null 2>&1 &
comp=$!
pids+=("$comp")
sleep 0.3
LUMETTO_E2E_SCRIPT="$here/overlay.js" "$exe" >"$tmp/overlay.log" 2>"$tmp/overlay.err" &
app=$!
pids+=("$app")
if wait_line "$tmp/overlay.log" '^E2E_LOADED fx-overlay' 30; then
  sleep 1.5
  xdotool mousemove 900 600; sleep 0.3
  beneath=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW/ {print $2}')
  xdotool mousemove 300 200; sleep 0.3
  over=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW/ {print $2}')
  [ -n "$over" ] && [ "$over" = "$beneath" ] && pass "the overlay is click-through" \
    || fail "pointer over the overlay finds window $over, main is $beneath"
  import -window root "$E2E_OUT/overlay.png"
  inside=$(convert "$E2E_OUT/overlay.png" -crop 1x1+50+50 txt:- | tail -1 | awk '{print $3}')
  outside=$(convert "$E2E_OUT/overlay.png" -crop 1x1+50+600 txt:- | tail -1 | awk '{print $3}')
  [ "$inside" = "$outside" ] && pass "the overlay is transparent" \
    || fail "overlay pixel $inside, background $outside"
else
  fail "the overlay window did not load"; tail -5 "$tmp/overlay.err"
fi
kill "$app" "$comp" 2>/dev/null || true
wait "$app" 2>/dev/null || true

echo "== a released press never starts a move; a double click maximizes and restores"
xdotool mousemove 800 500
LUMETTO_E2E_SCRIPT="$here/drag.js" "$exe" >"$tmp/drag.log" 2>"$tmp/drag.err" &
app=$!
pids+=("$app")
if wait_line "$tmp/drag.log" '^E2E_REPORT main ' 30; then
  wid=$(xdotool search --sync --onlyvisible --name '^Lumetto$' | head -1)
  before=$(xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2}')
  # With a move under way the window would follow these motions.
  for p in "900 600" "1000 700" "1100 750"; do xdotool mousemove $p; done
  moved=""
  for _ in $(seq 10); do
    after=$(xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2}')
    [ "$before" != "$after" ] && { moved=$after; break; }
    sleep 0.1
  done
  [ -z "$moved" ] && pass "the window stays put when the button is up" \
    || fail "the window followed the pointer: $before -> $moved"
  # A press held on the sidebar's empty space still moves the window.
  bx=${before%,*}; by=${before#*,}
  xdotool mousemove $((bx + 100)) $((by + 700)) mousedown 1
  moved=""
  for _ in $(seq 30); do
    xdotool mousemove_relative 4 3
    after=$(xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2}')
    [ "$before" != "$after" ] && { moved=$after; break; }
    sleep 0.1
  done
  xdotool mouseup 1
  [ -n "$moved" ] && pass "a held press moves the window ($before -> $moved)" \
    || fail "a held press on the frame did not move the window"
  # A double click on the same empty space maximizes the window, a second one restores it.
  maximized() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT; }
  wait_state() {  # yes|no, for up to 20 s
    for _ in $(seq 200); do
      if maximized; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
      sleep 0.1
    done
    return 1
  }
  read -r bx by < <(xdotool getwindowgeometry "$wid" | awk -F'[ ,]+' '/Position/ {print $3, $4}')
  xdotool mousemove $((bx + 100)) $((by + 650)) click --repeat 2 --delay 120 1
  wait_state yes && pass "a double click on the frame's empty space maximizes" \
    || fail "not maximized: $(xprop -id "$wid" _NET_WM_STATE)"
  read -r bx by < <(xdotool getwindowgeometry "$wid" | awk -F'[ ,]+' '/Position/ {print $3, $4}')
  xdotool mousemove $((bx + 100)) $((by + 650)) click --repeat 2 --delay 120 1
  wait_state no && pass "a second double click restores it" \
    || fail "still maximized: $(xprop -id "$wid" _NET_WM_STATE)"
else
  fail "the drag check did not report"; tail -5 "$tmp/drag.err"
fi
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

echo "== restart"
# The restart gives up the single-instance guard before it starts the next process.
set +e
LUMETTO_E2E_SCRIPT="$here/restart.js" timeout 30 "$exe" >"$tmp/restart.log" 2>"$tmp/restart.err"
rc=$?
set -e
[ $rc -eq 0 ] && pass "the restarting process exits 0" || fail "restarting process exit code $rc"
if wait_line "$tmp/restart.log" '^E2E_REPORT main ' 40; then
  report=$(grep '^E2E_REPORT main ' "$tmp/restart.log" | head -1 | cut -d' ' -f3-)
  [ "$(grep -c '^E2E_MAPPED main' "$tmp/restart.log")" -eq 2 ] && pass "the restarted program showed main" \
    || fail "window main was not shown twice"
  python3 - "$report" <<'PY' && pass "restarted; monitors 1600x1000" || fail "restart report: $report"
import json, sys
r = json.loads(sys.argv[1])
assert r["restarted"] is True
assert [(m["x"], m["y"], m["width"], m["height"]) for m in r["monitors"]] == [(0, 0, 1600, 1000)]
PY
else
  fail "the restarted program did not report"; tail -5 "$tmp/restart.err"
fi
sleep 0.5

echo "== set-up failure"
# A file where the data directory should be: the fatal set-up error, after window main exists.
mkdir -p "$tmp/bad-data"
: >"$tmp/bad-data/com.lumetto.desktop"
set +e
XDG_DATA_HOME="$tmp/bad-data" timeout 60 "$exe" >"$tmp/bad.log" 2>"$tmp/bad.err"
rc=$?
set -e
[ $rc -ne 0 ] && [ $rc -ne 124 ] && pass "set-up failure aborts (exit $rc)" || fail "set-up failure exit code $rc"
grep -q '^failed to set up the app: ' "$tmp/bad.err" && pass "set-up failure message on stderr" \
  || { fail "no set-up failure message"; tail -5 "$tmp/bad.err"; }

echo "== main road against the fake platform"
fake_bin="$build/tests/fake-platform/fake-platform"
if [ -x "$fake_bin" ]; then
  road=$tmp/road
  mkdir -p "$road/state" "$road/data-home"
  /usr/bin/python3 "$root/tests/fake-platform/make-test-data.py" "$road/data" >/dev/null
  "$fake_bin" --pki "$tmp/pki" --port 0 --port-file "$road/port" --data "$road/data" --api-prefix /api \
    >"$road/fake.log" 2>&1 &
  pids+=("$!")
  wait_line "$road/port" '[0-9]' 10 || fail "the fake platform did not start"
  xdotool mousemove 800 500
  QL_API_BASE="https://127.0.0.1:$(cat "$road/port")/api" QL_API_PUBKEY="$(cat "$tmp/pki/api-public.pem")" \
    CURL_CA_BUNDLE="$tmp/pki/ca.pem" LUMETTO_TRUST_CA="$tmp/pki/ca.pem" LUMETTO_E2E_SCRIPT="$here/main-road.js" \
    XDG_STATE_HOME="$road/state" XDG_DATA_HOME="$road/data-home" \
    timeout 120 "$exe" >"$road/app.log" 2>"$road/app.err" &
  app=$!
  pids+=("$app")
  wait_line "$road/app.log" '^E2E_REPORT main ' 110 || true
  report=$(grep '^E2E_REPORT main ' "$road/app.log" | head -1 | cut -d' ' -f3-)
  if python3 "$here/verify_road.py" "$report" "$road/state/lumetto/registry.json"; then
    pass "a sample skin applied from its detail page: registry written, applied record on the sidebar card"
  else
    fail "main road: ${report:-no report}"; tail -5 "$road/app.err"
  fi
  # The desktop's pointer is the skin's arrow, at the size the X resources give new programs:
  # over the bare screen and over the program's own window (the sidebar's empty space).
  arrow=$(ls -d "$road/data-home/icons"/lumetto-*/cursors/left_ptr 2>/dev/null | head -1)
  size=$(xprop -root RESOURCE_MANAGER | grep -o 'Xcursor\.size:\\t[0-9]*' | grep -o '[0-9]*$' | head -1)
  wid=$(xdotool search --onlyvisible --name '^Lumetto$' | head -1)
  if [ -n "$arrow" ] && [ -n "$size" ] && [ -n "$wid" ]; then
    pos=$(xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2}')
    got=$("$build/tests/pointer-probe" 40 40 "$arrow" "$size" 10) \
      && pass "over the screen the pointer is the skin's arrow at $size px" \
      || fail "over the screen: $got; $(xdotool getmouselocation)"
    got=$("$build/tests/pointer-probe" $((${pos%,*} + 100)) $((${pos#*,} + 700)) "$arrow" "$size" 10) \
      && pass "over the program's own window the pointer is the skin's arrow at $size px" \
      || fail "over the program's window: $got; $(xdotool getmouselocation), main is $wid"
    # Over the page's square the web view asks its toolkit for "pointer" by name: the skin's
    # link cursor.
    got=$("$build/tests/pointer-probe" $((${pos%,*} + 20)) $((${pos#*,} + 20)) \
      "$(dirname "$arrow")/pointer" "$size" 10) \
      && pass "where the program's page asks for the pointing hand it is the skin's link cursor" \
      || fail "over the page's pointing-hand square: $got"
  else
    fail "no applied pointer to look at (theme file '${arrow}', size '${size}', window '${wid}')"
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
else
  fail "main road: $fake_bin is not built"
fi

if [ $failures -ne 0 ]; then
  echo "e2e: $failures failure(s)"
  exit 1
fi
echo "e2e: all passed"
