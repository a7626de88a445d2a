#!/usr/bin/env bash
# Runs the end-to-end tests (tests/e2e, with the pytest arguments given) on
# E2E_WORKERS workers at once (default: two per core, from 2 to 8: most of a
# test is waiting for the shell), each worker in namespaces of its own
# (scripts/isolated.sh): its own port 8001, processes and virtual display,
# so that the workers never meet.
# Without namespaces (or with E2E_WORKERS=1) the tests run one at a time.
#   scripts/e2e.sh [pytest arguments]       (QUARVEL_BUILD: another build)
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
# The whole suite unless a test file or folder is named.
named=""
for arg in "$@"; do [ -e "${arg%%::*}" ] && named=1; done
[ -n "$named" ] || set -- "$@" tests/e2e
cores=$(nproc)
workers=${E2E_WORKERS:-$(( cores > 4 ? 8 : 2 * cores ))}

# The check is the one isolated.sh makes: without namespaces it says so.
if [ "$workers" -gt 1 ] && [ -z "$(scripts/isolated.sh true 2>&1)" ]; then
  exec "$python" -m pytest -q -p no:cacheprovider --dist load \
    --tx "$workers*popen//python=scripts/isolated.sh $python" "$@"
fi
exec scripts/isolated.sh "$python" -m pytest -q -p no:cacheprovider "$@"
