#!/usr/bin/env bash
# CTest's runner for one Windows test program: wine (the first argument) runs
# it with its output in a file, printed once it has ended. Wine's console
# host for a child started without a window can outlive that child by
# minutes, and holds the program's error stream: on CTest's pipe it kept a
# finished test "running" until the time-out.
#   scripts/wine-test.sh /usr/lib/wine/wine64 program.exe [args...]
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
exit $rc
