#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and
# runs each for FUZZ_SECONDS (default 60), or for FUZZ_RUNS executions in
# all when that is set, starting from its seed corpus in fuzz/corpus.
# FUZZ_JOBS (default 1) fuzzing processes share each target's run and its
# working corpus (FUZZ_RUNS is split between them; FUZZ_SECONDS is each
# one's). With FUZZ_MERGE=1, the inputs that add coverage are then merged
# into fuzz/corpus/<target>. Prints executions, time, corpus size, new
# inputs and crashes per target; fails on a crash. Crashing inputs are kept
# in build-fuzz/crashes/<target>/.
#   scripts/fuzz.sh [target...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
case $jobs in '' | *[!0-9]* | 0) echo "FUZZ_JOBS must be a number of processes, not '$jobs'"; exit 2 ;; esac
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
  work="$build/corpus/$t" crashes="$build/crashes/$t" seeds="fuzz/corpus/$t"
  mkdir -p "$work" "$crashes" "$seeds"
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$(( (FUZZ_RUNS + jobs - 1) / jobs ))")
  extra=()
  # Long enough to reach the length limit of the texts the shell will open.
  [ "$t" = open_pattern ] && extra=(-max_len=8400)
  # Room for requests nested past the depth bound.
  [ "$t" = bridge_message ] && extra=(-max_len=8192)
  started=$SECONDS
  pids=()
  for ((job = 1; job <= jobs; job++)); do
    "$build/fuzz/${t}_fuzz" "${limit[@]}" -print_final_stats=1 -close_fd_mask=1 \
      -artifact_prefix="$PWD/$crashes/" "${extra[@]}" "$PWD/$work" "$PWD/$seeds" \
      >"$build/fuzz-$t-$job.log" 2>&1 &
    pids+=($!)
  done
  rc=0
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  execs=$(cat "$build"/fuzz-"$t"-*.log | grep -oE 'stat::number_of_executed_units: *[0-9]+' |
          grep -oE '[0-9]+$' | awk '{ s += $1 } END { print s + 0 }')
  added=0
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    before=$(ls "$seeds" | wc -l)
    "$build/fuzz/${t}_fuzz" -merge=1 "${extra[@]}" "$PWD/$seeds" "$PWD/$work" >"$build/fuzz-$t-merge.log" 2>&1 || rc=1
    added=$(( $(ls "$seeds" | wc -l) - before ))
  fi
  # A slow unit is only noted: on a busy machine a starved run makes them.
  found=$(find "$crashes" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$crashes" -type f -name 'slow-unit-*' | wc -l)
  line="$t: $execs executions in $((SECONDS - started))s by $jobs job(s), corpus $(ls "$work" | wc -l) inputs"
  line+=", merged into fuzz/corpus: $added, crashes: $found, slow units: $slow"
  echo "$line" | tee -a "$summary"
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    cat "$build"/fuzz-"$t"-*.log | grep -E 'ERROR|SUMMARY|==[0-9]+==|deadly signal|Test unit written' | head -20
  fi
done
exit $status
