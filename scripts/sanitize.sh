#!/usr/bin/env bash
# The sanitizer runs of the test suites, each in its own build folder (JOBS=n
# limits its build):
#   asan-unit  every unit test, AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)
#   asan-e2e   the end-to-end tests against the same build (or those the
#              pytest arguments name)
#   asan-wayland  the Wayland suite against the same build
#   tsan-unit  the unit tests of the launcher thread, the close handler and
#              the window runtime's queue, ThreadSanitizer (build-tsan, only
#              those targets)
# Any sanitizer report fails the run, even one from a process that a test
# ended or that was not watched: reports go to files, which are checked after.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
what=${1:?usage: sanitize.sh asan-unit|asan-e2e [pytest arguments]|asan-wayland|tsan-unit}
shift
asan_build=${ASAN_BUILD:-build-asan}
tsan_build=${TSAN_BUILD:-build-tsan}
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# One-time allocations of the toolkit libraries that they never free; see the file.
lsan_suppressions=$root/scripts/lsan.supp
# Whole allocation stacks (the toolkit libraries have no frame pointers), so
# that the suppressions match the toolkit's own allocations and nothing else.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$lsan_suppressions:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$reports/tsan"

configure() {  # folder, sanitizer; again each time, so the list of tests is current
  cmake -S . -B "$1" -G Ninja -DQUARVEL_SANITIZE="$2" >/dev/null || exit 1
}

# Prints every report and fails when there is one.
check_reports() {
  local found=0
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "== sanitizer report $(basename "$f"):"
    head -60 "$f"
  done
  [ "$found" -eq 0 ] || { echo "sanitizer reports: $(ls "$reports" | wc -l)"; return 1; }
}

# Only what the suites run: the unit test programs (each test is named after
# its program), the shell and the stand-in server.
build_asan() {
  configure "$asan_build" address
  local targets
  targets=$(ctest --test-dir "$asan_build" -L unit -N | sed -nE 's/^ *Test +#[0-9]+: +([^ ]+).*$/\1/p')
  # Some unit tests are builds of their own (a bad setting must stop one),
  # not programs: keep only the names the build knows as targets.
  targets=$(for t in $targets; do ninja -C "$asan_build" -t query "$t" >/dev/null 2>&1 && echo "$t"; done)
  ninja -C "$asan_build" ${JOBS:+-j "$JOBS"} $targets quarvel demo_backend >/dev/null ||
    { ninja -C "$asan_build" ${JOBS:+-j "$JOBS"} $targets quarvel demo_backend | tail -30; exit 1; }
}

status=0
case "$what" in
  asan-unit)
    build_asan
    # The toolkit's accessibility bridge is not needed by these tests.
    export NO_AT_BRIDGE=1
    ctest --test-dir "$asan_build" -L unit --output-on-failure -V || status=1
    ;;
  asan-e2e)
    build_asan
    QUARVEL_BUILD=$(realpath "$asan_build") scripts/e2e.sh "$@" || status=1
    ;;
  asan-wayland)
    build_asan
    QUARVEL_BUILD=$(realpath "$asan_build") scripts/test-wayland.sh || status=1
    ;;
  tsan-unit)
    configure "$tsan_build" thread
    tsan_tests="server_tests app_tests shell_runtime_tests"
    ninja -C "$tsan_build" ${JOBS:+-j "$JOBS"} $tsan_tests >/dev/null ||
      { ninja -C "$tsan_build" ${JOBS:+-j "$JOBS"} $tsan_tests | tail -30; exit 1; }
    ctest --test-dir "$tsan_build" -R "^(${tsan_tests// /|})\$" --output-on-failure -V || status=1
    ;;
  *)
    echo "unknown run: $what" >&2
    exit 2
    ;;
esac
check_reports || status=1
exit $status
