#!/usr/bin/env bash
# The effects overlay of the desktop program under Xvfb (split into two RandR monitors side by
# side), with a reparenting window manager and a compositing manager: it covers the monitor
# under the pointer and follows the pointer to the other one, stays above and undecorated,
# is transparent, lets a click through to the window below, receives the pointer stream, and
# goes away when the effects are switched off. Needs a test build in $BUILD_DIR (default
# build-test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-test}
exe=$build/src/shell/linux/lumetto
out=${E2E_OUT:-$build/e2e-fx}
[ -x "$exe" ] || { echo "fx: $exe is missing (build with scripts/test.sh)"; exit 1; }

if [ -z "${LUMETTO_FX_INNER:-}" ]; then
  mkdir -p "$out"
  tmp=$(mktemp -d)
  Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp -noreset 4>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
  for _ in $(seq 300); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  display=:$(head -1 "$tmp/display")
  mkdir -p "$tmp/cache" "$tmp/data" "$tmp/runtime" "$tmp/home"
  chmod 700 "$tmp/runtime"
  env DISPLAY="$display" HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
    XDG_RUNTIME_DIR="$tmp/runtime" LUMETTO_FX_INNER=1 FX_TMP="$tmp" E2E_OUT="$out" \
    dbus-run-session -- "$0"
  exit $?
fi

tmp=$FX_TMP
# A GTK, GLib or WebKit CRITICAL ends the program, and so fails the check that ran it.
export G_DEBUG=fatal-criticals
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
wait_line() {
  local file=$1 pattern=$2 secs=${3:-30}
  for _ in $(seq $((secs * 10))); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Waits until a report of the window holds the JSON members.
wait_report() {
  local label=$1 want=$2 secs=${3:-10}
  for _ in $(seq $((secs * 10))); do
    python3 "$here/reports.py" "$tmp/app.log" "$label" "$want" && return 0
    sleep 0.1
  done
  return 1
}
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x","y" "w"x"h}'
}
# The first window whose name is exactly the text, among all windows (the overlay is not
# managed by the window manager).
find_window() {
  xwininfo -root -children | grep -F "\"$1\":" | awk '{print $1; exit}'
}

openbox >"$tmp/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
xcompmgr >/dev/null 2>&1 &
xcomp=$!
pids+=("$xcomp")
# Two monitors of 800 x 1000; the pointer starts on the right one, outside window main (which
# is centred at 180,90).
monitors=$(python3 "$here/split_monitors.py" 800x1000+0+0 800x1000+800+0)
[ "$monitors" = "800x1000+0+0 800x1000+800+0" ] || fail "monitors: $monitors"
xdotool mousemove 1500 950
# The desktop as the compositor paints it, before the program starts.
for _ in $(seq 100); do
  import -window root "$tmp/before.png"
  [ "$(convert "$tmp/before.png" -crop 1x1+60+960 txt:- | tail -1 | awk '{print $3}')" != "#000000" ] && break
  sleep 0.1
done

LUMETTO_E2E_SCRIPT="$here/overlay_checks.js" "$exe" >"$tmp/app.log" 2>"$tmp/app.err" &
app=$!
pids+=("$app")
if ! wait_line "$tmp/app.log" '^E2E_REPORT main {"configured"' 30; then
  fail "effects were not switched on"; tail -20 "$tmp/app.err"; exit 1
fi
wait_report main '{"configured": {"status": 200, "value": null}}' 1 \
  && pass "fx_configure answers null" || fail "$(grep configured "$tmp/app.log")"
wait_report fx-overlay '{"loaded": [800, 1000], "current": {"enabled": true, "trail": "stardust",
    "click": "ripple", "screen": null, "k": 1, "tint": null, "fps": 60}}' 30 \
  && pass "the page is 800x1000 and fx_current answers the configuration" \
  || fail "overlay page: $(grep '"loaded"' "$tmp/app.log" || echo not loaded)"
wait_report fx-overlay '{"config": {"enabled": true, "trail": "stardust"}}' 1 \
  && pass "the page got fx:config" || echo "note: fx:config came before the page listened"

wid=""
for _ in $(seq 100); do wid=$(find_window "Lumetto · 动效"); [ -n "$wid" ] && break; sleep 0.1; done
if [ -z "$wid" ]; then
  fail "no window named Lumetto · 动效"
else
  info=$(xwininfo -id "$wid")
  geom=$(geometry "$wid")
  [ "$geom" = "800,0 800x1000" ] && pass "the overlay covers the monitor under the pointer (800,0 800x1000)" \
    || fail "overlay geometry $geom"
  grep -q 'Map State: IsViewable' <<<"$info" && pass "the overlay is shown" || fail "overlay not viewable"
  grep -q 'Override Redirect State: yes' <<<"$info" && pass "no window manager frame (override-redirect)" \
    || fail "the overlay is managed: $(grep Override <<<"$info")"
  grep -q 'Depth: 32' <<<"$info" && pass "RGBA visual (depth 32)" || fail "$(grep Depth <<<"$info")"
  state=$(xprop -id "$wid" _NET_WM_STATE)
  grep -q _NET_WM_STATE_ABOVE <<<"$state" && pass "keep-above" || fail "state: $state"
  grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state" && pass "skip taskbar" || fail "state: $state"
  motif=$(xprop -id "$wid" _MOTIF_WM_HINTS)
  grep -q '0x2, 0x0, 0x0' <<<"$motif" && pass "no decorations" || fail "decorations: $motif"
  xprop -id "$wid" WM_HINTS | grep -q 'accepts input or input focus: False' && pass "takes no focus" \
    || fail "WM_HINTS: $(xprop -id "$wid" WM_HINTS)"
fi

# Raising and activating window main leaves the overlay above its frame (the list is top first).
main=$(xdotool search --onlyvisible --name '^Lumetto$' | head -1)
frame=$(xwininfo -id "$main" -tree | awk '/Parent window id/ {print $4}')
xdotool windowactivate --sync "$main" windowraise "$main" 2>/dev/null || true
above() {
  xwininfo -root -children | awk -v o="$1" -v f="$2" '$1 == o {so = NR} $1 == f {sf = NR}
    END {exit !(so && sf && so < sf)}'
}
above "$wid" "$frame" && pass "the overlay stays above a raised window main" \
  || fail "stacking: overlay $wid, main's frame $frame"
read -r main_x main_y < <(xdotool getwindowgeometry "$main" | awk -F'[ ,]+' '/Position/ {print $3, $4}')

# The pointer stream: positions in the monitor's pixels, a press edge.
# On the left monitor: a leave, then the position relative to that monitor; the overlay moves.
xdotool mousemove 300 200
wait_report fx-overlay '{"ptr": {"x": 300, "y": 200, "down": false, "leave": false}}' \
  && pass "the page receives the pointer at 300,200" || fail "no fx:ptr at 300,200"
wait_report fx-overlay '{"ptr": {"leave": true}}' 1 && pass "a leave came before it" \
  || fail "no leave on the change of monitor"
moved=no
for _ in $(seq 100); do [ "$(geometry "$wid")" = "0,0 800x1000" ] && { moved=yes; break; }; sleep 0.1; done
[ $moved = yes ] && pass "the overlay followed the pointer to the left monitor" \
  || fail "overlay geometry $(geometry "$wid") after the move"

# Transparent over the desktop, with the compositor: the same pixels as before the start.
import -window root "$out/overlay.png"
px() { convert "$1" -crop "1x1+$2+$3" txt:- | tail -1 | awk '{print $3}'; }
# How many pixels of the free strip below window main differ between two screenshots.
strip_diff() {
  convert "$1" -crop 760x70+20+922 +repage "$tmp/strip-a.png"
  convert "$2" -crop 760x70+20+922 +repage "$tmp/strip-b.png"
  compare -metric AE "$tmp/strip-a.png" "$tmp/strip-b.png" null: 2>&1 || true
}
before=$(px "$tmp/before.png" 60 960)
after=$(px "$out/overlay.png" 60 960)
[ -n "$before" ] && [ "$before" = "$after" ] && pass "transparent over the desktop" \
  || fail "desktop pixel $before before, $after under the overlay"

# Nothing stays on the screen once the particles die (a transparent window redrawn over what
# it showed before keeps it): a trail along the free strip below window main, then the
# pointer rests; once the page's canvas is empty, the strip is the desktop as before.
emptied() { grep -c '^E2E_REPORT fx-overlay {"canvasEmpty"' "$tmp/app.log" || true; }
seen=$(emptied)
for x in $(seq 40 24 760); do xdotool mousemove "$x" 955; done
if wait_report fx-overlay "{\"canvasEmpty\": $((seen + 1))}" 20; then
  import -window root "$out/after-trail.png"
  diff=$(strip_diff "$tmp/before.png" "$out/after-trail.png")
  [ "$diff" = 0 ] && pass "the trail leaves nothing behind on the screen once its particles die" \
    || fail "$diff pixels of the strip differ from the desktop after the trail (after-trail.png)"
else
  fail "the page's canvas did not draw and empty again after the trail"
fi

# A press over window main reaches it: main's page sees it at its own coordinates. The button
# is held until the tracker has seen it (a poll every 8 ms can miss a shorter click).
cx=$((main_x + 100)) cy=$((main_y + 100))
xdotool mousemove "$cx" "$cy" mousedown 1
wait_report main '{"mousedown": [100, 100, 0]}' \
  && pass "a click passes through the overlay to window main" \
  || fail "main saw: $(grep mousedown "$tmp/app.log" || echo nothing)"
wait_report fx-overlay "{\"ptr\": {\"x\": $((cx % 800)), \"y\": $cy, \"down\": true}}" \
  && pass "the press reaches the page as down, relative to its monitor" \
  || fail "no fx:ptr with down true at $((cx % 800)),$cy"

# Main switches the effects off when the button comes up: the window goes.
xdotool mouseup 1
wait_report main '{"off": {"status": 200, "value": null}}' \
  || fail "switching off did not answer null"
gone=no
for _ in $(seq 100); do [ -z "$(find_window "Lumetto · 动效")" ] && { gone=yes; break; }; sleep 0.1; done
[ $gone = yes ] && pass "switching off destroys the overlay" || fail "the overlay is still there"
kill -0 "$app" 2>/dev/null && pass "the program runs on" || fail "the program ended"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

# Without a compositing manager a transparent window is opaque black: the effects switched on
# in the sidebar are refused and said so there, no overlay opens, the desktop stays as it is.
# A compositor that starts then brings them up; one that ends takes them away again.
kill "$xcomp"
wait "$xcomp" 2>/dev/null || true
# The bare root window is black, as a black overlay would be: a desktop of one colour first,
# and the pointer at rest on the left monitor, where the overlay will be.
/usr/bin/python3 "$here/desktop_window.py" >"$tmp/desktop.log" 2>&1 &
pids+=("$!")
xdotool mousemove 400 990
for _ in $(seq 100); do
  import -window root "$tmp/before-bare.png"
  [ "$(px "$tmp/before-bare.png" 60 960)" = "#3A6EA5" ] && [ "$(px "$tmp/before-bare.png" 1500 960)" = "#3A6EA5" ] && break
  sleep 0.1
done
mv "$tmp/app.log" "$tmp/app-composited.log"
LUMETTO_E2E_SCRIPT="$here/compositor_checks.js" "$exe" >"$tmp/app.log" 2>"$tmp/app.err" &
app=$!
pids+=("$app")
refused='{"on":true,"refused":"动效需要支持窗口合成的桌面"}'
# Waits until the sidebar's latest state is the JSON given.
sidebar_is() {
  for _ in $(seq $((${2:-20} * 10))); do
    [ "$(grep '^E2E_REPORT main {"sidebar"' "$tmp/app.log" | tail -1)" = "E2E_REPORT main {\"sidebar\":$1}" ] \
      && return 0
    sleep 0.1
  done
  return 1
}
if wait_report main '{"sidebar": {"on": true}}' 40; then
  sidebar_is "$refused" && pass "without a compositor the sidebar says the effects need one" \
    || fail "sidebar: $(grep '"sidebar"' "$tmp/app.log" | tail -1)"
  [ -z "$(find_window "Lumetto · 动效")" ] && pass "and no overlay window opens" \
    || fail "an overlay window opened without a compositor"
  import -window root "$out/no-compositor.png"
  diff=$(strip_diff "$tmp/before-bare.png" "$out/no-compositor.png")
  [ "$diff" = 0 ] && pass "the desktop beside window main is as before (no black screen)" \
    || fail "$diff pixels of the free strip changed without a compositor (no-compositor.png)"

  xcompmgr >/dev/null 2>&1 &
  xcomp=$!
  pids+=("$xcomp")
  wid=""
  for _ in $(seq 200); do wid=$(find_window "Lumetto · 动效" || true); [ -n "$wid" ] && break; sleep 0.1; done
  [ -n "$wid" ] && pass "a compositor that starts brings the overlay up" \
    || fail "no overlay after the compositor started"
  sidebar_is '{"on":true,"refused":null}' \
    && pass "and the sidebar no longer says they are refused" \
    || fail "sidebar: $(grep '"sidebar"' "$tmp/app.log" | tail -1)"
  wait_report fx-overlay '{"overlayLoaded": true}' 30 || fail "the overlay page did not load"
  clear=0
  for _ in $(seq 100); do
    import -window root "$out/compositor-back.png"
    [ "$(strip_diff "$tmp/before-bare.png" "$out/compositor-back.png")" = 0 ] && { clear=1; break; }
    sleep 0.1
  done
  [ $clear = 1 ] && pass "the overlay is transparent over the desktop" \
    || fail "the free strip differs from the desktop under the overlay (compositor-back.png)"

  kill "$xcomp"
  wait "$xcomp" 2>/dev/null || true
  gone=no
  for _ in $(seq 100); do [ -z "$(find_window "Lumetto · 动效")" ] && { gone=yes; break; }; sleep 0.1; done
  [ $gone = yes ] && pass "a compositor that ends takes the overlay away" \
    || fail "the overlay stayed after the compositor ended"
  sidebar_is "$refused" \
    && pass "and the sidebar says they are refused again" \
    || fail "sidebar: $(grep '"sidebar"' "$tmp/app.log" | tail -1)"
else
  fail "the sidebar's switch did not turn on: $(grep -E 'sidebar|error' "$tmp/app.log" | tail -2)"
  tail -20 "$tmp/app.err"
fi
kill "$app" 2>/dev/null || true

cp "$tmp/app-composited.log" "$tmp/app.log" "$tmp/app.err" "$out/" 2>/dev/null || true
if [ $failures -ne 0 ]; then
  echo "fx: $failures failure(s)"
  exit 1
fi
echo "fx: all passed"
