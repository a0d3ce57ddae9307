#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly (FUZZ_SECONDS each,
# 20 by default). scripts/fuzz.sh runs the same targets for longer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
cc=${FUZZ_CC:-clang-19}
cxx=${FUZZ_CXX:-clang++-19}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (scripts/deps.sh --test installs it)" >&2
  exit 1
fi
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMETTO_FUZZ=ON -DLUMETTO_APP=OFF -DLUMETTO_TESTS=OFF -DLUMETTO_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzz: $name for ${seconds}s"
  # The decoders' budgets bound one input at a few hundred milliseconds in a release build,
  # which the sanitizers stretch to several seconds: a hang is what outlasts 20.
  if ! "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
      -artifact_prefix="$build/$name-" "${args[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    grep -E "^Done|#[0-9]+.*DONE" "$build/$name.log" | tail -n 1 || true
  fi
done
exit $status
