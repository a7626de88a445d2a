#!/usr/bin/env bash
# Builds the Debian package and tests it (tests/e2e/test_package.py): the
# distribution's validators, and the shell run from the unpacked package.
# Nothing is installed on this machine. The run gets a network namespace of
# its own where it can, so port 8001 is its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

made=$(ninja -C "$build" package | tee /dev/stderr | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[ -n "$made" ] || { echo "test-package: no package was made" >&2; exit 1; }

tests=(/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_package.py)
export QUARVEL_DEB=$made QUARVEL_BUILD=$build
own_net=(unshare --net)
[ "$(id -u)" -eq 0 ] || own_net=(unshare --user --map-root-user --net)
if "${own_net[@]}" true 2>/dev/null; then
  exec "${own_net[@]}" sh -c 'ip link set lo up && exec "$@"' sh "${tests[@]}"
fi
echo "test-package: no network namespace here; using the machine's port 8001" >&2
exec "${tests[@]}"
