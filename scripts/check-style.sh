#!/usr/bin/env bash
# Checks that the tree is formatted and linted as committed: clang-format over the C and C++
# sources, Prettier and ESLint (with React's hooks rules) over the front end. Changes nothing;
# `clang-format -i FILE` and `npm run format` in frontend/ fix what it reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0
mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | grep -v '^frontend/')
bad=()
for f in "${sources[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "FAIL: clang-format: ${#bad[@]} files not formatted"
  printf '  %s\n' "${bad[@]}"
  status=1
else
  echo "ok: clang-format (${#sources[@]} files)"
fi
cd frontend
if npx prettier --check src tests >/dev/null 2>&1; then
  echo "ok: prettier"
else
  echo "FAIL: prettier: the front end is not formatted (npm run format)"
  npx prettier --list-different src tests | sed 's/^/  /'
  status=1
fi
if npx eslint --max-warnings 0 src tests bench dev-bridge scripts; then
  echo "ok: eslint"
else
  echo "FAIL: eslint"
  status=1
fi
exit $status
