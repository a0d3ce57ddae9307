#!/usr/bin/env bash
# The tray, the self-test protocol and the overlay probe of the desktop program under Xvfb, with
# a window manager, a session bus and, where the case needs one, a real XEmbed tray host
# (trayer) or a StatusNotifier watcher (sni_tray.py). The program runs with
# G_DEBUG=fatal-criticals, and no case may leave a GTK, GLib or WebKit warning on its standard
# error. Needs a test build (LUMETTO_TEST_HOOKS=ON) in $BUILD_DIR (default build-test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
traytests=$build/src/shell/linux/desktop_tray_tests
[ -x "$exe" ] || { echo "desktop: $exe is missing (build with scripts/test.sh)"; exit 1; }

if [ -z "${LUMETTO_DESKTOP_INNER:-}" ]; then
  . "$root/tests/support/xvfb-session.sh"
  xvfb_session desktop 161 230
  env "${session_env[@]}" LUMETTO_DESKTOP_INNER=1 DESKTOP_TMP="$tmp" \
    DESKTOP_OUT="${DESKTOP_OUT:-$build/desktop}" dbus-run-session -- "$0"
  exit $?
fi

tmp=$DESKTOP_TMP
mkdir -p "$DESKTOP_OUT"
. "$root/tests/support/glib-log.sh"
openbox >"$tmp/openbox.log" 2>&1 &
pids=("$!")
# The program's own runs (the tray host and the window manager have warnings of their own).
export G_DEBUG=fatal-criticals
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
wait_line() {  # file pattern [seconds]
  for _ in $(seq $((${3:-30} * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
page_script() {  # case -> script file
  { echo "window.DESKTOP_CASE = \"$1\";"; cat "$here/pages.js"; } >"$tmp/$1.js"
  echo "$tmp/$1.js"
}
# Window main: of the program's class and with its title (the tray icon has the title, the
# overlay the class).
main_visible() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^lumetto$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Lumetto ] && return 0
  done
  return 1
}
wait_main() {  # visible|hidden [seconds]
  for _ in $(seq $((${2:-20} * 10))); do
    if main_visible; then [ "$1" = visible ] && return 0; else [ "$1" = hidden ] && return 0; fi
    sleep 0.1
  done
  return 1
}
# The tray icon's window inside the tray host: the child named after the program with class main.
icon_center() {
  xwininfo -root -tree | awk '/"Lumetto": \("main" "main"\)/ {
    split($0, a, "  "); for (i in a) if (a[i] ~ /^[0-9]+x[0-9]+\+/) g = a[i];
    if (match($0, /\+[-0-9]+\+[-0-9]+ *$/)) { p = substr($0, RSTART + 1); split(p, q, "+") }
    split(g, s, "[x+]"); print int(q[1] + s[1] / 2), int(q[2] + s[2] / 2); exit }'
}

echo "== GTK tray without and with a tray host"
if LUMETTO_EXPECT_NO_TRAY_HOST=1 "$traytests" >"$tmp/tray-nohost.log" 2>&1; then
  pass "no tray host: the tray is refused"
else fail "tray test without host"; tail -20 "$tmp/tray-nohost.log"; fi
env -u G_DEBUG trayer --edge top --align right --widthtype request --height 32 \
  --transparent false >"$tmp/trayer.log" 2>&1 &
trayer=$!
pids+=("$trayer")
for _ in $(seq 50); do xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")' && break; sleep 0.1; done
if "$traytests" >"$tmp/tray-host.log" 2>&1; then pass "with trayer: the icon embeds; menu, labels and check mark"
else fail "tray test with trayer"; tail -20 "$tmp/tray-host.log"; fi

echo "== close to the tray, show by a left click, fx, quit while hidden"
LUMETTO_E2E_SCRIPT=$(page_script tray) "$exe" >"$tmp/tray.log" 2>"$tmp/tray.err" &
app=$!
pids+=("$app")
if wait_line "$tmp/tray.log" '^E2E_LOG native ' 40; then
  grep -q 'tray unavailable' "$tmp/tray.err" && fail "tray unavailable with trayer running" \
    || pass "the tray was built"
  grep -qx 'E2E_LOG refused \[{"failed":"self-test mode is off"},{"failed":"self-test mode is off"}\]' "$tmp/tray.log" \
    && ! grep -q '^SELFTEST_' "$tmp/tray.log" \
    && pass "outside self-test mode selftest_log and selftest_report refuse" \
    || fail "self-test commands outside self-test: $(grep -E '^(E2E_LOG refused|SELFTEST_)' "$tmp/tray.log")"
  grep '^E2E_LOG native ' "$tmp/tray.log" | head -1 | grep -q '"closeToTray":true,"mainVisible":[a-z]*,"trayReady":true,"trayRegistered":true' \
    && pass "native report: tray ready and registered" || fail "native: $(grep '^E2E_LOG native ' "$tmp/tray.log" | head -1)"
  wait_main hidden && kill -0 $app 2>/dev/null && pass "closing main hides it; the program runs on" \
    || fail "main was not hidden to the tray"
  read -r ix iy <<<"$(icon_center)"
  if [ -n "${ix:-}" ]; then
    xdotool mousemove "$ix" "$iy" click 1
    wait_main visible && pass "a left click on the icon shows main again" || fail "main not shown by a left click"
    # A right click opens the menu; the second entry down is the effects item.
    xdotool mousemove "$ix" "$iy" click 3
    sleep 0.5
    import -window root "$DESKTOP_OUT/tray-menu.png" 2>/dev/null || true
    xdotool key Down Down Return
    wait_line "$tmp/tray.log" '^E2E_LOG tray:fx' 10 && pass "choosing the effects item sends tray:fx" \
      || fail "no tray:fx"
    wait_main hidden || fail "main not hidden the second time"
    xdotool mousemove "$ix" "$iy" click 3
    sleep 0.5
    xdotool key Up Return
    set +e
    for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
    wait $app
    rc=$?
    set -e
    [ $rc -eq 0 ] && pass "Quit while main is hidden ends the program with 0" || fail "quit exit code $rc"
    left=$(ls -A "$XDG_RUNTIME_DIR/com.lumetto.desktop" 2>/dev/null || true)
    [ -z "$left" ] && pass "quitting removes instance.lock and instance.sock" \
      || fail "left behind in the runtime folder: $left"
    [ "$(grep -c '^E2E_LOG tray:fx' "$tmp/tray.log")" -eq 1 ] \
      && pass "setting the check mark from tray_sync sends no tray:fx" || fail "tray:fx sent more than once"
  else
    fail "no tray icon window found"; xwininfo -root -tree | head -30
  fi
else
  fail "the tray page did not report"; tail -20 "$tmp/tray.err"
fi
kill $app 2>/dev/null || true

echo "== the page is told when its window leaves the screen and comes back"
LUMETTO_E2E_SCRIPT=$(page_script shown) "$exe" >"$tmp/shown.log" 2>"$tmp/shown.err" &
app=$!
pids+=("$app")
# The k-th `shown` line of the page, once there is one (or "none").
shown_line() {
  for _ in $(seq 100); do
    got=$(grep '^E2E_LOG shown ' "$tmp/shown.log" | sed -n "${1}p")
    [ -n "$got" ] && { echo "${got#E2E_LOG }"; return; }
    sleep 0.1
  done
  echo none
}
if wait_line "$tmp/shown.log" '^E2E_LOG ready' 40 && wait_main visible; then
  win=$(xdotool search --onlyvisible --classname '^lumetto$' | while read -r w; do
    [ "$(xdotool getwindowname "$w")" = Lumetto ] && echo "$w"; done | head -1)
  xdotool windowminimize "$win"
  got=$(shown_line 1)
  [ "$got" = "shown false" ] && pass "minimised: shown false" || fail "minimise: $got"
  xdotool windowactivate "$win"
  got=$(shown_line 2)
  [ "$got" = "shown true" ] && pass "un-minimised: shown true" || fail "un-minimise: $got"
  # The page now closes its window to the tray.
  got=$(shown_line 3)
  [ "$got" = "shown false" ] && wait_main hidden && pass "hidden to the tray: shown false" \
    || fail "hide: $got"
  read -r ix iy <<<"$(icon_center)"
  [ -n "${ix:-}" ] && xdotool mousemove "$ix" "$iy" click 1
  got=$(shown_line 4)
  [ "$got" = "shown true" ] && pass "shown from the tray: shown true" || fail "show: $got"
else
  fail "the shown page did not report"; tail -20 "$tmp/shown.err"
fi
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true

echo "== StatusNotifier tray: a watcher on the session bus, trayer beside it"
rm -rf "$DESKTOP_OUT/sni"; mkdir -p "$DESKTOP_OUT/sni"
if /usr/bin/python3 "$here/sni_tray.py" "$exe" "$(page_script sni)" "$DESKTOP_OUT/sni" >"$tmp/sni.out" 2>&1; then
  sed 's/^/  /' "$tmp/sni.out"
  pass "StatusNotifier: the item, its menu, Open, the check mark, the watcher leaving and coming, Quit"
else
  sed 's/^/  /' "$tmp/sni.out"
  fail "StatusNotifier tray"
fi
kill $trayer 2>/dev/null || true

echo "== the web view's menu: none on the page, a text field's editing actions"
LUMETTO_E2E_SCRIPT=$(page_script menu) "$exe" >"$tmp/menu.log" 2>"$tmp/menu.err" &
app=$!
pids+=("$app")
menus() { grep -c '^E2E_MENU main ' "$tmp/menu.log" || true; }
if wait_line "$tmp/menu.log" '^E2E_LOG menu ready' 40 && wait_main visible \
  && wait_line "$tmp/menu.log" '^E2E_EDIT_LABELS .*Вырезать' 10; then
  win=$(xdotool search --onlyvisible --classname '^lumetto$' | while read -r w; do
    [ "$(xdotool getwindowname "$w")" = Lumetto ] && echo "$w"; done | head -1)
  read -r wx wy < <(xdotool getwindowgeometry "$win" | awk -F'[ ,]+' '/Position/ {print $3, $4}')
  # The empty field's menu, then a right click on the plain text, which shows none.
  xdotool mousemove $((wx + 400)) $((wy + 316)) click 3
  wait_line "$tmp/menu.log" '^E2E_MENU main ' 10 || fail "no menu on the text field"
  import -window root "$DESKTOP_OUT/field-menu.png" 2>/dev/null || true
  xdotool key Escape
  xdotool mousemove $((wx + 400)) $((wy + 430)) click 3
  # Left clicks on the field until the page has one: a click that comes while the web view is
  # still busy with the right click can be lost.
  for _ in $(seq 50); do
    xdotool mousemove $((wx + 400)) $((wy + 316)) click 1
    wait_line "$tmp/menu.log" '^E2E_LOG field down' 1 && break
  done
  # Text typed and selected in the field, then its menu again.
  xdotool type abc
  xdotool key ctrl+a
  xdotool mousemove $((wx + 400)) $((wy + 316)) click 3
  for _ in $(seq 100); do [ "$(menus)" -ge 2 ] && break; sleep 0.1; done
  xdotool key Escape
  python3 - "$tmp/menu.log" <<'PY' && pass "no menu on the page; the field's holds its editing actions in the page's language, enabled as they apply" || { fail "menus"; grep -E '^E2E_(MENU|EDIT)' "$tmp/menu.log"; }
import json, sys
menus = [json.loads(l.split(" ", 2)[2]) for l in open(sys.argv[1]) if l.startswith("E2E_MENU main ")]
assert len(menus) == 2, f"{len(menus)} menus shown, expected the field's two"
editing = {"cut", "copy", "paste", "delete", "selectAll"}
for m in menus:
    actions = [e[0] for e in m if e != "-"]
    assert set(actions) <= editing and {"cut", "copy", "paste", "selectAll"} <= set(actions), m
    assert m[0] != "-" and m[-1] != "-", m
state = [{e[0]: e[2] for e in m if e != "-"} for m in menus]
assert state[0]["cut"] is False and state[0]["copy"] is False, menus[0]
assert state[1]["cut"] is True and state[1]["copy"] is True, menus[1]
russian = {"cut": "Вырезать", "copy": "Копировать", "paste": "Вставить", "delete": "Удалить",
           "selectAll": "Выделить всё"}
for m in menus:
    for e in m:
        if e != "-":
            assert e[1] == russian[e[0]], m
PY
else
  fail "the menu page did not report"; tail -20 "$tmp/menu.err"
fi
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true

echo "== self-test protocol without a tray host"
mkdir -p "$tmp/snaps"
set +e
QL_SELFTEST=protocol QL_SNAPSHOT_DIR="$tmp/snaps" LUMETTO_E2E_SCRIPT=$(page_script protocol) \
  timeout 60 "$exe" >"$tmp/protocol.log" 2>"$tmp/protocol.err"
rc=$?
set -e
[ $rc -eq 0 ] && pass "selftest_report ends the program with 0" || fail "protocol run exit code $rc"
grep -q '^tray unavailable: no StatusNotifier watcher on the session bus; no system tray host on display :[0-9]*$' "$tmp/protocol.err" \
  && pass "no tray host: tray unavailable on standard error" || fail "tray unavailable line: $(grep tray "$tmp/protocol.err")"
grep -qx 'SELFTEST_LOG two\\nlines' "$tmp/protocol.log" && pass "a log message stays on one line" \
  || fail "log line: $(grep SELFTEST_LOG "$tmp/protocol.log")"
report=$(grep '^SELFTEST_REPORT ' "$tmp/protocol.log" | head -1)
want='SELFTEST_REPORT {"a":{"native":{"closeToTray":false,"mainVisible":true,"trayReady":false,"trayRegistered":false,"windows":["main"]},"snap":true},"b":1}'
[ "$report" = "$want" ] && pass "report: sorted keys, compact, native state" || fail "report: $report"
/usr/bin/python3 - "$tmp/snaps/1home.png" <<'PY' && pass "the snapshot of main is a 1240x820 PNG" || fail "snapshot"
import sys
from PIL import Image
im = Image.open(sys.argv[1])
assert im.format == "PNG" and im.size == (1240, 820), (im.format, im.size)
PY
cp "$tmp/snaps/1home.png" "$DESKTOP_OUT/snapshot.png" 2>/dev/null || true

echo "== the watchdog"
set +e
QL_SELFTEST=full LUMETTO_TEST_WATCHDOG_MS=3000 timeout 60 "$exe" >"$tmp/watchdog.log" 2>"$tmp/watchdog.err"
rc=$?
set -e
[ $rc -eq 2 ] && pass "the watchdog ends the run with 2" || fail "watchdog exit code $rc"
[ "$(grep -v '^E2E_\|CONSOLE' "$tmp/watchdog.log" | tail -1)" = "SELFTEST_TIMEOUT" ] \
  && pass "SELFTEST_TIMEOUT is the last protocol line" || fail "watchdog output: $(tail -3 "$tmp/watchdog.log")"

echo "== the overlay probe against the overlay window"
xcompmgr >/dev/null 2>&1 &
pids+=("$!")
set +e
LUMETTO_E2E_SCRIPT=$(page_script probe) timeout 60 "$exe" >"$tmp/probe.log" 2>"$tmp/probe.err"
set -e
python3 - "$tmp/probe.log" <<'PY' && pass "probe: the overlay's own report, its window and the pointer" || { fail "probe"; grep '^E2E_LOG' "$tmp/probe.log"; }
import json, sys
lines = {l.split(" ", 2)[1]: l.split(" ", 2)[2] for l in open(sys.argv[1]) if l.startswith("E2E_LOG ")}
on, off = json.loads(lines["probe"]), json.loads(lines["off"])
assert list(on) == sorted(on), list(on)
assert on["windowExists"] is True and on["windowSize"] == [1600, 1000], on
assert isinstance(on["overlay"], dict) and on["overlay"]["pointerEvents"] >= 60, on["overlay"]
assert on["overlay"]["clicks"] >= 1, on["overlay"]
assert on["monitors"] == 1 and len(on["pointer"]) == 2 and on["leftDown"] is False, on
assert off["windowExists"] is False and off["windowSize"] is None and off["overlay"] is None, off
PY

echo "== no GTK, GLib or WebKit warnings"
if glib_log_clean "$tmp"/*.err "$tmp"/tray-*.log "$DESKTOP_OUT/sni/sni.err" >"$tmp/glib-log.txt"; then
  pass "no CRITICAL or WARNING line on the standard error of any run"
else
  fail "warnings on standard error:"; cat "$tmp/glib-log.txt"
fi

if [ $failures -ne 0 ]; then
  echo "desktop: $failures failure(s)"
  exit 1
fi
echo "desktop: all passed"
