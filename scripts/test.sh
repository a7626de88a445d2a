#!/usr/bin/env bash
# Runs every test suite and ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

suite() {  # name, command...
  local name=$1; shift
  echo "== $name"
  "$@" > >(tee "$logs/$name.log") 2>&1
  local rc=$?
  wait
  [ "$rc" -eq 0 ] || { status=1; echo "== $name failed (exit $rc)"; }
}

sum() { awk '{ s += $1 } END { print s + 0 }'; }

suite unit ctest --test-dir "$build" -L unit --output-on-failure -V
suite e2e /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
suite pages tests/pages/run.sh
# The Debian package, unpacked, checked and run from there.
suite package scripts/test-package.sh "$build"
# The launcher thread's and close handler's tests again under ThreadSanitizer;
# every unit and end-to-end test again under AddressSanitizer + UBSan.
suite tsan-unit scripts/sanitize.sh tsan-unit
suite asan-unit scripts/sanitize.sh asan-unit
suite asan-e2e scripts/sanitize.sh asan-e2e

passed=$( {
  for log in unit tsan-unit asan-unit; do
    grep -hoE '^([0-9]+: )?\[  PASSED  \] [0-9]+' "$logs/$log.log" | grep -oE '[0-9]+$'
  done
  for log in e2e package asan-e2e; do
    grep -hoE '[0-9]+ passed' "$logs/$log.log" | tail -1 | grep -oE '^[0-9]+'
  done
  grep -hoE '^# pass [0-9]+' "$logs/pages.log" | grep -oE '[0-9]+$'
} | sum)
failed=$( {
  for log in unit tsan-unit asan-unit; do
    grep -hoE '^([0-9]+: )?\[  FAILED  \] [0-9]+ tests?,' "$logs/$log.log" | grep -oE '\] [0-9]+' | grep -oE '[0-9]+'
  done
  for log in e2e package asan-e2e; do
    grep -hoE '[0-9]+ (failed|errors?)' "$logs/$log.log" | tail -2 | grep -oE '^[0-9]+'
  done
  grep -hoE '^# fail [0-9]+' "$logs/pages.log" | grep -oE '[0-9]+$'
} | sum)
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "$passed passed, $failed failed"
exit $status
