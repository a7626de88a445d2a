#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and
# runs each for FUZZ_SECONDS (default 60), or for FUZZ_RUNS executions when
# that is set, starting from its seed corpus in fuzz/corpus. Prints
# executions and crashes per target; fails on a crash. Crashing inputs are
# kept in build-fuzz/crashes/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
targets=(bridge_message command_handler config_reader registry_value quoted_path open_pattern)
[ $# -gt 0 ] && targets=("$@")

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUARVEL_FUZZ=ON >/dev/null || exit 1
fi
ninja -C "$build" fuzz_targets >/dev/null || { ninja -C "$build" fuzz_targets | tail -30; exit 1; }

summary="$build/fuzz-summary.txt"
: > "$summary"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t" crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  extra=()
  # Long enough to reach the length limit of the texts the shell will open.
  [ "$t" = open_pattern ] && extra=(-max_len=8400)
  # Room for requests nested past the depth bound.
  [ "$t" = bridge_message ] && extra=(-max_len=8192)
  log="$build/fuzz-$t.log"
  started=$SECONDS
  "$build/fuzz/${t}_fuzz" "${limit[@]}" -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$PWD/$crashes/" "${extra[@]}" "$PWD/$work" "$PWD/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  # A slow unit is only noted: on a busy machine a starved run makes them.
  found=$(find "$crashes" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$crashes" -type f -name 'slow-unit-*' | wc -l)
  line="$t: ${execs:-0} executions in $((SECONDS - started))s, corpus $(ls "$work" | wc -l) inputs, crashes: $found, slow units: $slow"
  echo "$line" | tee -a "$summary"
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|==[0-9]+==|deadly signal|Test unit written' "$log" | head -20
  fi
done
exit $status
