#!/usr/bin/env bash
# Runs the test suites and ends with one summary line:
#   test.sh [build] [all|check]
# "all" (default, `make test`, CI) runs every suite; "check" (`make check`)
# only the unit and end-to-end tests of the plain build. End-to-end suites
# run in a network namespace of their own (scripts/isolated.sh), so that runs
# side by side do not meet on port 8001.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

suite() {  # name, command...
  local name=$1 started=$SECONDS; shift
  echo "== $name"
  "$@" > >(tee "$logs/$name.log") 2>&1
  local rc=$?
  wait
  [ "$rc" -eq 0 ] || { status=1; echo "== $name failed (exit $rc)"; }
  echo "== $name: $((SECONDS - started)) s"
}

sum() { awk '{ s += $1 } END { print s + 0 }'; }
# The logs of the suites that ran, among those named.
ran() { for name in "$@"; do [ -e "$logs/$name.log" ] && echo "$logs/$name.log"; done; }

suite unit ctest --test-dir "$build" -L unit --output-on-failure -V
suite e2e scripts/isolated.sh /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
if [ "$which" = all ]; then
  # The shell in a GNOME session on Wayland (mutter nested in Xvfb), each case
  # in namespaces of its own.
  suite wayland scripts/test-wayland.sh
  suite pages tests/pages/run.sh
  # The Debian package, unpacked, checked and run from there.
  suite package scripts/test-package.sh "$build"
  # The Windows build from here, its unit tests under wine.
  suite windows scripts/windows.sh
  # The launcher thread's and close handler's tests again under ThreadSanitizer;
  # every unit, end-to-end and Wayland test again under AddressSanitizer + UBSan.
  suite tsan-unit scripts/sanitize.sh tsan-unit
  suite asan-unit scripts/sanitize.sh asan-unit
  suite asan-e2e scripts/isolated.sh scripts/sanitize.sh asan-e2e
  suite asan-wayland scripts/sanitize.sh asan-wayland
fi

passed=$( {
  for log in $(ran unit windows tsan-unit asan-unit); do
    grep -hoE '^([0-9]+: )?\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$'
  done
  for log in $(ran e2e package asan-e2e); do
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
  for log in $(ran e2e package asan-e2e); do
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
echo "$passed passed, $failed failed"
exit $status
