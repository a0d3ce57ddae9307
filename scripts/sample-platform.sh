#!/usr/bin/env bash
# Starts a local sample of the web platform (the project's fake platform with generated sample
# skins) on 127.0.0.1 and prints the environment that points the app at it.
#   usage: sample-platform.sh BUILD_DIR STATE_DIR
# The first run makes the keys and the sample content under STATE_DIR; later runs reuse them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: sample-platform.sh BUILD_DIR STATE_DIR}
state=${2:?usage: sample-platform.sh BUILD_DIR STATE_DIR}
bin="$build/tests/fake-platform/fake-platform"
[ -x "$bin" ] || { echo "sample platform: $bin is not built" >&2; exit 1; }
mkdir -p "$state"
if [ ! -f "$state/pki/ca.pem" ]; then
  "$root/tests/fake-platform/make-test-pki.sh" "$state/pki" >/dev/null
fi
if [ ! -d "$state/data/packs" ]; then
  /usr/bin/python3 "$root/tests/fake-platform/make-test-data.py" "$state/data" >/dev/null
fi
rm -f "$state/port"
"$bin" --pki "$state/pki" --port 0 --port-file "$state/port" --data "$state/data" \
  --api-prefix /api >"$state/platform.log" 2>&1 &
echo $! >"$state/pid"
for _ in $(seq 1 100); do
  [ -s "$state/port" ] && break
  sleep 0.05
done
[ -s "$state/port" ] || { echo "sample platform did not start; see $state/platform.log" >&2; exit 1; }
port=$(cat "$state/port")
printf 'export QL_API_BASE=%q\n' "https://127.0.0.1:$port/api"
printf 'export QL_API_PUBKEY=%q\n' "$(cat "$state/pki/api-public.pem")"
# Its own CA, trusted by the app (and the development bridge) for the platform's host alone.
printf 'export QL_API_CA=%q\n' "$state/pki/ca.pem"
printf 'export LUMETTO_SAMPLE_PID=%q\n' "$(cat "$state/pid")"
