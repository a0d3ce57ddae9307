#!/usr/bin/env bash
# Installs what is missing, makes the release build (no test programs, no test hooks, no
# benchmarks) in build-release/ and starts Lumetto.
# Without QL_API_BASE the app runs against a local sample platform (scripts/sample-platform.sh):
# generated sample skins served on 127.0.0.1, whose own certificate authority the app trusts
# for that one host through QL_API_CA. Set QL_API_BASE (and QL_API_PUBKEY for its signing key)
# to use a real platform instead. `run.sh --build-only` makes both builds and starts nothing.
set -euo pipefail
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build-release}
release=(-DCMAKE_BUILD_TYPE=Release -DLUMETTO_TESTS=OFF -DLUMETTO_BENCH=OFF -DLUMETTO_FUZZ=OFF
  -DLUMETTO_TEST_HOOKS=OFF -DLUMETTO_APP=ON)
"$root/scripts/build.sh" "${release[@]}"
exe=$BUILD_DIR/src/shell/linux/lumetto
if [ -n "${QL_API_BASE+set}" ] && [ $build_only -eq 0 ]; then
  exec "$exe"
fi
# The sample platform is a program of its own, built in a folder of its own; the app it serves
# is the same release build.
sample_build=${SAMPLE_BUILD_DIR:-$root/build-sample}
BUILD_DIR=$sample_build "$root/scripts/build.sh" --no-frontend --target fake-platform \
  -DCMAKE_BUILD_TYPE=Release -DLUMETTO_APP=OFF -DLUMETTO_TESTS=OFF -DLUMETTO_BENCH=OFF \
  -DLUMETTO_FUZZ=OFF -DLUMETTO_SAMPLE_PLATFORM=ON
[ $build_only -eq 1 ] && exit 0
state=${XDG_STATE_HOME:-$HOME/.local/state}/lumetto-sample
eval "$("$root/scripts/sample-platform.sh" "$sample_build" "$state")"
# One sample per machine: a start that hands over to the running app uses the sample that app
# uses, and only the start that made the sample stops it when its app quits.
if [ "$LUMETTO_SAMPLE_OWNED" = 1 ]; then
  trap 'kill "$LUMETTO_SAMPLE_PID" 2>/dev/null || true' EXIT
  echo "sample platform at $QL_API_BASE (data: $state/sample.db)"
fi
"$exe"
