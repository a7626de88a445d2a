#!/usr/bin/env bash
# Builds the Debian package and tests it (tests/e2e/test_package.py): the
# distribution's validators, and the shell run from the unpacked package.
# Nothing is installed on this machine. The run gets a network namespace of
# its own where it can (scripts/isolated.sh), so port 8001 is its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

made=$(ninja -C "$build" package | tee /dev/stderr | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[ -n "$made" ] || { echo "test-package: no package was made" >&2; exit 1; }

tests=(/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_package.py)
export QUARVEL_DEB=$made QUARVEL_BUILD=$build
exec scripts/isolated.sh "${tests[@]}"
