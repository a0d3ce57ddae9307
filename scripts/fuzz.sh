#!/usr/bin/env bash
# Long fuzzing runs by hand: FUZZ_SECONDS per target (600 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --test
FUZZ_SECONDS=${FUZZ_SECONDS:-600} exec "$root/tests/fuzz/run.sh"
