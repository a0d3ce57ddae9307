#!/usr/bin/env bash
# Cross-builds the Windows platform layer (mingw-w64) and runs its tests under Wine, headless,
# in a private Wine prefix inside the build folder. scripts/test.sh runs it as one tier.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-${BUILD_DIR:-$root/build-test}-win}
start=$(date +%s)

export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DBUS_SESSION_BUS_ADDRESS=disabled:
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$build"
# The sources of libpng, giflib and libdeflate for the skin decoders, from Debian's source packages (kept
# in the build folder; apt's own lists and sources are left alone). Without them the decoders
# are left out of this build.
deps=$build/deps-src
# The machine's own package sources with each `deb` turned into `deb-src`, so that the mirror or
# proxy it is set up with serves the source packages too: the one-line form (sources.list,
# *.list) and the deb822 form (*.sources, whose other fields and Enabled: are kept as written).
source_lines() {
  local out=$1 f
  rm -rf "$out"
  mkdir -p "$out/parts"
  : >"$out/sources.list"
  if [ -f /etc/apt/sources.list ]; then one_line_src /etc/apt/sources.list >"$out/sources.list"; fi
  for f in /etc/apt/sources.list.d/*.list; do
    if [ -f "$f" ]; then one_line_src "$f" >"$out/parts/${f##*/}"; fi
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$f" ]; then deb822_src "$f" >"$out/parts/${f##*/}"; fi
  done
}
one_line_src() {
  sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' "$1"
}
deb822_src() {
  awk 'tolower($0) ~ /^types:/ {
      types = $0
      sub(/^[^:]*:/, "", types)
      n = split(types, t)
      for (i = 1; i <= n; i++) if (t[i] == "deb") { print "Types: deb-src"; next }
    }
    { print }' "$1"
}
fetch_sources() {
  local apt=$build/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$deps"
  source_lines "$apt/sources"
  local opts=(-o Dir::Etc::SourceList="$apt/sources/sources.list"
    -o Dir::Etc::SourceParts="$apt/sources/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  # A source that offers no source packages only fails its own index; `apt-get source` says
  # whether the three packages were found.
  apt-get "${opts[@]}" update -q || true
  local p v
  for p in libpng1.6 giflib libdeflate; do
    (cd "$apt" && apt-get "${opts[@]}" source -q "$p") && continue
    # A mirror can list a version whose files it does not hold (an update's sources): the
    # other versions it lists, newest first.
    for v in $(apt-cache "${opts[@]}" showsrc "$p" | awk '$1 == "Version:" { print $2 }' |
      sort -Vru); do
      (cd "$apt" && apt-get "${opts[@]}" source -q "$p=$v") && continue 2
    done
    return 1
  done
  ln -sfn "$(ls -d "$apt"/libpng1.6-*/ | head -1)" "$deps/libpng"
  ln -sfn "$(ls -d "$apt"/giflib-*/ | head -1)" "$deps/giflib"
  ln -sfn "$(ls -d "$apt"/libdeflate-*/ | head -1)" "$deps/libdeflate"
}
deps_flag=()
if { [ -f "$deps/libpng/CMakeLists.txt" ] && [ -f "$deps/libdeflate/libdeflate.h" ]; } ||
  fetch_sources >"$build/fetch.log" 2>&1; then
  deps_flag=(-DLUMETTO_WIN_DEPS_SRC="$deps")
else
  echo "Windows build: the libpng, giflib and libdeflate sources could not be fetched (see $build/fetch.log); the skin decoders are left out" >&2
fi
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${deps_flag[@]}" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
cmake --build "$build" -j"$(($(nproc) < 8 ? $(nproc) : 8))"

# One persistent server and a booted prefix before the tests, with their output detached:
# otherwise every test program waits on the server's inherited pipe.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -u </dev/null >"$build/wineboot.log" 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1

status=0
(cd "$build" && ctest --output-on-failure -j4 --timeout 300 2>&1) | tee "$build/ctest.log" ||
  status=1
grep -q "tests passed, 0 tests failed" "$build/ctest.log" || status=1
summary=$(grep -E "tests passed|tests failed" "$build/ctest.log" | tail -1 || true)
echo "Windows build under Wine: ${summary:-no test result} ($(($(date +%s) - start)) s)"
exit $status
