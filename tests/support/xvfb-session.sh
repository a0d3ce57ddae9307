# Sourced by the suites that run the desktop program under Xvfb.
#   xvfb_session NAME FIRST LAST
# starts Xvfb (1600x1000x24) on the first free display number in FIRST..LAST and waits for it,
# makes a fresh $tmp with the session's folders (cache, data, runtime 0700, home), and sets
# `display`, `xvfb` and `session_env` (DISPLAY, HOME and the XDG folders, for `env`). The EXIT
# trap stops Xvfb and removes $tmp.
xvfb_session() {
  local name=$1 first=$2 last=$3 n
  tmp=$(mktemp -d)
  display=""
  for n in $(seq "$first" "$last"); do
    if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then display=:$n; break; fi
  done
  [ -n "$display" ] || { echo "$name: no free display number"; exit 1; }
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  mkdir -p "$tmp/cache" "$tmp/data" "$tmp/runtime" "$tmp/home"
  chmod 700 "$tmp/runtime"
  session_env=(DISPLAY="$display" HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache"
    XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime")
}
