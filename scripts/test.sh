#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test tier, then prints one summary
# line per tier and an overall "N passed, N failed" line.
# Long fuzzing and soak runs are behind scripts/fuzz.sh instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every process this run starts carries this mark in its environment, so that the run can tell
# what it left behind from what other runs on the same machine have started.
export LUMETTO_TEST_RUN="$$-$(date +%s%N)"
"$root/scripts/deps.sh" --test
export BUILD_DIR=${BUILD_DIR:-$root/build-test}
"$root/scripts/build.sh" -DLUMETTO_TESTS=ON -DLUMETTO_TEST_HOOKS=ON -DLUMETTO_WERROR=ON
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$(mktemp -d)}
# The front-end tests that talk to the real fake platform run when this names it.
export FAKE_PLATFORM_BIN=${FAKE_PLATFORM_BIN:-$BUILD_DIR/tests/fake-platform/fake-platform}
logs=$(mktemp -d)
status=0
summary=()

# Reads a tier's output and prints "N passed, N failed": its tests, or its checks, as the tier's
# own runner counts them. A tier that failed without a failed test counts as one failure.
count() {
  python3 - "$@" <<'PY'
import re, sys
kind, log, rc = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = re.sub(r"\x1b\[[0-9;]*m", "", open(log, errors="replace").read())
passed = failed = 0
def last(pattern):
    found = re.findall(pattern, text, re.M)
    return found[-1] if found else None
if kind == "ctest":
    m = last(r"tests passed, (\d+) tests? failed out of (\d+)")
    if m:
        failed, total = int(m[0]), int(m[1])
        passed = total - failed
elif kind == "vitest":
    m = last(r"^\s*Tests\s+(.*)$")
    if m:
        p = re.search(r"(\d+) passed", m)
        f = re.search(r"(\d+) failed", m)
        passed, failed = int(p[1]) if p else 0, int(f[1]) if f else 0
elif kind == "node":
    passed = sum(int(n) for n in re.findall(r"^ℹ pass (\d+)$", text, re.M))
    failed = sum(int(n) for n in re.findall(r"^ℹ fail (\d+)$", text, re.M))
elif kind == "fuzz":
    targets = set(re.findall(r"^fuzz: (\S+) for \d+s$", text, re.M))
    bad = set(re.findall(r"^fuzz: (\S+) FAILED", text, re.M))
    passed, failed = len(targets - bad), len(bad)
else:  # checks: one "ok:" or "FAIL:" line each
    passed = len(re.findall(r"^ok: ", text, re.M))
    failed = len(re.findall(r"^FAIL: ", text, re.M))
if rc != 0 and failed == 0:
    failed = 1
print(f"{passed} passed, {failed} failed")
PY
}

# After a tier: the processes with this run's mark that are still there once a grace period
# is over (a process may take a moment to end after its parent) are named, one "FAIL:" line
# each, and ended; "ok:" when there are none.
left_behind() {
  python3 - "$LUMETTO_TEST_RUN" "$1" <<'PY'
import os, signal, sys, time
mark = b"LUMETTO_TEST_RUN=" + sys.argv[1].encode()
tier = sys.argv[2]

def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0

mine, pid = set(), os.getpid()
while pid > 1:  # this check and the run itself
    mine.add(pid)
    pid = parent(pid)

def marked():
    found = {}
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) in mine:
            continue
        try:
            with open(f"/proc/{d}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{d}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if mark in env and cmd:  # a zombie has neither
            found[int(d)] = cmd
    return found

left = marked()
deadline = time.monotonic() + 10
while left and time.monotonic() < deadline:
    time.sleep(0.2)
    left = marked()
for pid, cmd in sorted(left.items()):
    print(f"FAIL: left running after {tier}: {pid} {cmd[:200]}")
for sig in (signal.SIGTERM, signal.SIGKILL):
    for pid in marked():
        try:
            os.kill(pid, sig)
        except OSError:
            pass
    end = time.monotonic() + 3
    while marked() and time.monotonic() < end:
        time.sleep(0.1)
if not left:
    print(f"ok: nothing left running after {tier}")
sys.exit(1 if left else 0)
PY
}

tier() {
  local name=$1 kind=$2
  shift 2
  echo "== $name"
  local rc=0
  "$@" 2>&1 | tee "$logs/tier.log" || rc=$?
  [ $rc -eq 0 ] || status=1
  summary+=("$name: $(count "$kind" "$logs/tier.log" "$rc")")
  # Not in a pipeline: the other side of one would count as left behind.
  local left_rc=0
  left_behind "$name" >"$logs/left-tier.log" || left_rc=$?
  cat "$logs/left-tier.log"
  cat "$logs/left-tier.log" >>"$logs/left.log"
  [ $left_rc -eq 0 ] || status=1
}

tier "style" checks "$root/scripts/check-style.sh"
tier "C++ tests" ctest bash -c "cd '$BUILD_DIR' && ctest --output-on-failure -j$(nproc) --timeout 300"
tier "Windows build under Wine" ctest "$root/scripts/test-win32.sh"
tier "front-end unit tests" vitest bash -c "cd '$root/frontend' && npx vitest run"
for suite in "$root"/tests/*/run.sh; do
  [ -x "$suite" ] || continue
  name=$(basename "$(dirname "$suite")")
  case $name in
    browser) kind=node ;;
    fuzz) kind=fuzz ;;
    *) kind=checks ;;
  esac
  tier "$name" "$kind" "$suite"
done

summary+=("processes left behind: $(count checks "$logs/left.log" 0)")

echo "== summary"
passed=0
failed=0
for line in "${summary[@]}"; do
  echo "$line"
  read -r p _ f _ <<<"${line##*: }"
  passed=$((passed + p))
  failed=$((failed + f))
done
echo "$passed passed, $failed failed"
exit $status
