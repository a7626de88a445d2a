#!/usr/bin/env bash
# Runs the test suites and ends with one summary line:
#   test.sh [build] [all|check]
# "all" (default, `make test`, CI) runs every suite; "check" (`make check`)
# only the unit and end-to-end tests of the plain build. End-to-end suites
# run on several workers, each in namespaces of its own (scripts/e2e.sh), so
# that they do not meet on port 8001. With TEST_LANES cores or more (default
# 4), the suites of the plain build, the Windows and ThreadSanitizer ones and
# the AddressSanitizer ones run as three lanes side by side, each suite's
# output printed whole when it ends; on a smaller machine one after another.
# Each suite's time is printed after it.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started_all=$SECONDS
cores=$(nproc)
lanes=1
[ "$which" = all ] && [ "$cores" -ge "${TEST_LANES:-4}" ] && lanes=3

suite() {  # name, command...
  local name=$1 started=$SECONDS rc; shift
  if [ "$lanes" -eq 1 ]; then
    echo "== $name"
    "$@" > >(tee "$logs/$name.log") 2>&1
    rc=$?
    wait
  else
    "$@" >"$logs/$name.log" 2>&1
    rc=$?
  fi
  echo "$rc" >"$logs/$name.status"
  # Whole, and one suite at a time, when lanes run side by side.
  {
    flock 9
    [ "$lanes" -eq 1 ] || { echo "== $name"; cat "$logs/$name.log"; }
    [ "$rc" -eq 0 ] || echo "== $name failed (exit $rc)"
    echo "== $name: $((SECONDS - started)) s"
  } 9>"$logs/print.lock"
}

plain() {
  suite unit ctest --test-dir "$build" -L unit --output-on-failure -V
  suite e2e scripts/e2e.sh
  [ "$which" = all ] || return 0
  # The shell in a GNOME session on Wayland (mutter nested in Xvfb), each case
  # in namespaces of its own.
  suite wayland scripts/test-wayland.sh
  suite scripts /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/scripts
  suite pages tests/pages/run.sh
  # The Debian package, unpacked, checked and run from there.
  suite package scripts/test-package.sh "$build"
}
# The Windows build from here, its unit tests under wine; the launcher
# thread's and close handler's tests again under ThreadSanitizer.
others() {
  suite windows scripts/windows.sh
  suite tsan-unit scripts/sanitize.sh tsan-unit
}
# Every unit, end-to-end and Wayland test again under AddressSanitizer + UBSan.
asan() {
  suite asan-unit scripts/sanitize.sh asan-unit
  suite asan-e2e scripts/sanitize.sh asan-e2e
  suite asan-wayland scripts/sanitize.sh asan-wayland
}

if [ "$which" != all ]; then
  plain
elif [ "$lanes" -eq 1 ]; then
  plain; others; asan
else
  # The lanes' builds share the cores.
  export JOBS=${JOBS:-$(( (cores + 2) / 3 + 1 ))}
  plain & others & asan &
  wait
fi

status=0
for done_suite in "$logs"/*.status; do
  [ "$(cat "$done_suite")" -eq 0 ] || status=1
done

sum() { awk '{ s += $1 } END { print s + 0 }'; }
# The logs of the suites that ran, among those named.
ran() { for name in "$@"; do [ -e "$logs/$name.log" ] && echo "$logs/$name.log"; done; }

passed=$( {
  for log in $(ran unit windows tsan-unit asan-unit); do
    grep -hoE '^([0-9]+: )?\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$'
  done
  for log in $(ran e2e scripts package asan-e2e); do
    grep -hoE '[0-9]+ passed' "$log" | tail -1 | grep -oE '^[0-9]+'
  done
  for log in $(ran pages); do
    grep -hoE '^# pass [0-9]+' "$log" | grep -oE '[0-9]+$'
  done
  for log in $(ran wayland asan-wayland); do
    grep -hoE '^wayland: [0-9]+ passed' "$log" | grep -oE '[0-9]+'
  done
} | sum)
failed=$( {
  for log in $(ran unit windows tsan-unit asan-unit); do
    grep -hoE '^([0-9]+: )?\[  FAILED  \] [0-9]+ tests?,' "$log" | grep -oE '\] [0-9]+' | grep -oE '[0-9]+'
  done
  for log in $(ran e2e scripts package asan-e2e); do
    grep -hoE '[0-9]+ (failed|errors?)' "$log" | tail -2 | grep -oE '^[0-9]+'
  done
  for log in $(ran pages); do
    grep -hoE '^# fail [0-9]+' "$log" | grep -oE '[0-9]+$'
  done
  for log in $(ran wayland asan-wayland); do
    grep -hoE '^wayland: [0-9]+ passed, [0-9]+ failed' "$log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+'
  done
} | sum)
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "== all suites: $((SECONDS - started_all)) s on $cores cores, $lanes lane(s)"
echo "$passed passed, $failed failed"
exit $status
