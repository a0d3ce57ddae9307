#!/usr/bin/env bash
# Starts a local sample of the web platform (the project's fake platform with generated sample
# skins) on 127.0.0.1 and prints the environment that points the app at it.
#   usage: sample-platform.sh BUILD_DIR STATE_DIR
# The first run makes the keys and the sample content under STATE_DIR; later runs reuse them.
# What users give the sample (sign-ins, profile, favourites, uploads) is kept in
# STATE_DIR/sample.db; uploads submitted for publishing are listed after
# LUMETTO_SAMPLE_REVIEW_MS (5000 by default).
# One sample per STATE_DIR: while one runs, this prints its environment again with
# LUMETTO_SAMPLE_OWNED=0 instead of starting another; whoever got LUMETTO_SAMPLE_OWNED=1 stops
# it (kill "$LUMETTO_SAMPLE_PID").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: sample-platform.sh BUILD_DIR STATE_DIR}
state=${2:?usage: sample-platform.sh BUILD_DIR STATE_DIR}
bin="$build/tests/fake-platform/fake-platform"
[ -x "$bin" ] || { echo "sample platform: $bin is not built" >&2; exit 1; }
mkdir -p "$state"
# Two starts at once: the second waits here and then finds the first one's sample.
exec 9>"$state/lock"
flock 9

print_env() {
  local port owned=$1
  port=$(cat "$state/port")
  printf 'export QL_API_BASE=%q\n' "https://127.0.0.1:$port/api"
  printf 'export QL_API_PUBKEY=%q\n' "$(cat "$state/pki/api-public.pem")"
  # Its own CA, trusted by the app (and the development bridge) for the platform's host alone.
  printf 'export QL_API_CA=%q\n' "$state/pki/ca.pem"
  printf 'export LUMETTO_SAMPLE_PID=%q\n' "$(cat "$state/pid")"
  printf 'export LUMETTO_SAMPLE_OWNED=%q\n' "$owned"
}

# A sample already serving this folder: its process still runs with this folder's port file.
running=$(cat "$state/pid" 2>/dev/null || true)
if [ -n "$running" ] && [ -s "$state/port" ] &&
    { tr '\0' '\n' <"/proc/$running/cmdline"; } 2>/dev/null | grep -qxF "$state/port"; then
  print_env 0
  exit 0
fi

if [ ! -f "$state/pki/ca.pem" ]; then
  "$root/tests/fake-platform/make-test-pki.sh" "$state/pki" >/dev/null
fi
if [ ! -d "$state/data/packs" ]; then
  /usr/bin/python3 "$root/tests/fake-platform/make-test-data.py" "$state/data" >/dev/null
fi
rm -f "$state/port"
# Idle connections close after 2 s: the HTTP library polls each open one every 10 ms, which
# would keep the platform busy between requests.
"$bin" --pki "$state/pki" --port 0 --port-file "$state/port" --data "$state/data" \
  --api-prefix /api --store "$state/sample.db" --review-ms "${LUMETTO_SAMPLE_REVIEW_MS:-5000}" \
  --keep-alive-seconds 2 >"$state/platform.log" 2>&1 9>&- &
echo $! >"$state/pid"
for _ in $(seq 1 200); do
  [ -s "$state/port" ] && break
  kill -0 "$(cat "$state/pid")" 2>/dev/null || break
  sleep 0.05
done
[ -s "$state/port" ] || { echo "sample platform did not start; see $state/platform.log" >&2; exit 1; }
# What it had to say while starting (a damaged store it set aside, say).
grep '^fake-platform: ' "$state/platform.log" >&2 || true
print_env 1
