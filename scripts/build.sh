#!/usr/bin/env bash
# Builds the front end and the back end into build/ (BUILD_DIR overrides).
#   usage: build.sh [--no-frontend] [--target NAME]... [CMAKE_ARGS...]
# Quiet when there is nothing to do: the front end is rebuilt only when one of its sources is
# newer than frontend/dist, CMake configures only when its arguments changed, and the build's
# output goes to BUILD_DIR/build.log (shown when a step fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
frontend=1
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-frontend) frontend=0; shift ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    *) break ;;
  esac
done
# Every switch that tells a test build from a release build is given on every configure, so a
# cache never carries one over from an earlier configure of the same folder.
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETTO_TEST_HOOKS=OFF "$@")

if [ $frontend -eq 1 ]; then
  # The front end's tool chain (Vite 8) needs Node.js 20.19 or newer.
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if [ "$node_major" -lt 20 ]; then
    echo "build: Node.js 20.19 or newer is needed to build the front end (found: $(node --version 2>/dev/null || echo none))" >&2
    exit 1
  fi
  cd "$root/frontend"
  # npm's notice of a newer npm is no business of this build.
  export npm_config_update_notifier=false
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
  fi
  # The platform operator's legal texts, when a folder of them is given, replace the sample ones.
  if [ -n "${LUMETTO_LEGAL_DOCS:-}" ]; then
    node scripts/sync-docs.mjs "$LUMETTO_LEGAL_DOCS"
  fi
  stamp=dist/index.html
  if [ ! -f "$stamp" ] || [ -n "$(find src public docs index.html overlay.html vite.config.ts tsconfig.json \
      package-lock.json -newer "$stamp" -print -quit 2>/dev/null)" ]; then
    echo "build: front end"
    if ! npm run build >"$root/frontend/build.log" 2>&1; then
      cat "$root/frontend/build.log" >&2
      exit 1
    fi
  fi
  cd "$root"
fi

mkdir -p "$build"
want=$(printf '%s\n' "${args[@]}")
if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cat "$build/.configure-args" 2>/dev/null)" != "$want" ]; then
  rm -f "$build/.configure-args"
  if ! cmake -S "$root" -B "$build" "${args[@]}" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
  fi
  printf '%s' "$want" >"$build/.configure-args"
fi
if ! cmake --build "$build" -j"${LUMETTO_JOBS:-$(nproc)}" "${targets[@]}" >"$build/build.log" 2>&1; then
  grep -v '^\[[0-9]*/[0-9]*\] ' "$build/build.log" | tail -60 >&2
  echo "build: failed; the whole log is $build/build.log" >&2
  exit 1
fi
if ! grep -q 'ninja: no work to do' "$build/build.log"; then
  echo "build: $(grep -c '^\[[0-9]*/[0-9]*\] ' "$build/build.log") steps in $build (log: build.log)"
fi
