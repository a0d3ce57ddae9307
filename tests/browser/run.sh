#!/usr/bin/env bash
# Browser tests of the built front end (frontend/dist, made by scripts/build.sh) in Debian's
# headless Chromium through playwright-core. Builds nothing; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -x /usr/bin/chromium ]; then
  echo "browser tests: /usr/bin/chromium is missing" >&2
  exit 1
fi
if [ ! -f "$root/frontend/dist/index.html" ]; then
  echo "browser tests: frontend/dist is not built (run scripts/build.sh)" >&2
  exit 1
fi
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d)}
# The catalogue screens run against the fake platform of a test build, when there is one.
fake_bin=${BUILD_DIR:-$root/build-test}/tests/fake-platform/fake-platform
if [ -z "${FAKE_PLATFORM_BIN:-}" ] && [ -x "$fake_bin" ]; then export FAKE_PLATFORM_BIN=$fake_bin; fi
export BROWSER_SHOTS=${BROWSER_SHOTS:-$(mktemp -d)}
cd "$root/frontend"
node --test --test-reporter=spec tests/browser/
echo "browser screenshots: $BROWSER_SHOTS"
