#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test tier.
# Long fuzzing and soak runs are behind scripts/fuzz.sh instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --test
export BUILD_DIR=${BUILD_DIR:-$root/build-test}
"$root/scripts/build.sh" -DLUMETTO_TESTS=ON -DLUMETTO_TEST_HOOKS=ON
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d)}
# The front-end tests that talk to the real fake platform run when this names it.
export FAKE_PLATFORM_BIN=${FAKE_PLATFORM_BIN:-$BUILD_DIR/tests/fake-platform/fake-platform}
status=0
echo "== C++ tests"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
echo "== Windows build under Wine"
"$root/scripts/test-win32.sh" || status=1
echo "== front-end unit tests"
(cd "$root/frontend" && npx vitest run) || status=1
for suite in "$root"/tests/*/run.sh; do
  [ -x "$suite" ] || continue
  echo "== $(basename "$(dirname "$suite")")"
  "$suite" || status=1
done
exit $status
