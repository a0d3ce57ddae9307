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
fetch_sources() {
  local apt=$build/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$deps"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${opts[@]}" update -q &&
    (cd "$apt" && apt-get "${opts[@]}" source -q libpng1.6 giflib libdeflate) || return 1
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
