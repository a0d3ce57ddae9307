#!/usr/bin/env bash
# Installs what is missing, builds Lumetto and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
exec "$root/build/src/platform/linux/desktop/lumetto"
