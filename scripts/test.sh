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

passed=$( {
  grep -hoE '^\[  PASSED  \] [0-9]+' "$logs/unit.log" | grep -oE '[0-9]+$'
  grep -hoE '[0-9]+ passed' "$logs/e2e.log" | tail -1 | grep -oE '^[0-9]+'
  grep -hoE '^# pass [0-9]+' "$logs/pages.log" | grep -oE '[0-9]+$'
} | sum)
failed=$( {
  grep -hoE '^\[  FAILED  \] [0-9]+ tests?,' "$logs/unit.log" | grep -oE '[0-9]+'
  grep -hoE '[0-9]+ (failed|errors?)' "$logs/e2e.log" | tail -2 | grep -oE '^[0-9]+'
  grep -hoE '^# fail [0-9]+' "$logs/pages.log" | grep -oE '[0-9]+$'
} | sum)
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "$passed passed, $failed failed"
exit $status
