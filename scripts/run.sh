#!/usr/bin/env bash
# Installs what is missing, builds Lumetto and starts it.
# Without QL_API_BASE the app runs against a local sample platform (scripts/sample-platform.sh):
# generated sample skins served on 127.0.0.1, so the product works on one machine. Set
# QL_API_BASE (and QL_API_PUBKEY for its signing key) to use a real platform instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
if [ -n "${QL_API_BASE+set}" ]; then
  "$root/scripts/build.sh"
  exec "$BUILD_DIR/src/platform/linux/desktop/lumetto"
fi
# The sample platform's own certificate authority is trusted by the web view only in a build
# with the test hooks; a normal build never trusts anything but the system store.
"$root/scripts/deps.sh" --test
"$root/scripts/build.sh" -DLUMETTO_TESTS=ON -DLUMETTO_TEST_HOOKS=ON
state=${XDG_STATE_HOME:-$HOME/.local/state}/lumetto-sample
eval "$("$root/scripts/sample-platform.sh" "$BUILD_DIR" "$state")"
trap 'kill "$LUMETTO_SAMPLE_PID" 2>/dev/null || true' EXIT
echo "sample platform at $QL_API_BASE"
"$BUILD_DIR/src/platform/linux/desktop/lumetto"
