#!/usr/bin/env bash
# The Wayland suite (tests/wayland): the shell in a GNOME session on Wayland,
# each case on a compositor of its own, in network, process and mount
# namespaces of its own (scripts/isolated.sh). Mutter's Xwayland makes its
# sockets in /tmp/.X11-unix, which all namespaces share: each case gets an
# empty one of its own.
#   test-wayland.sh [pytest -k expression]
# Ends with one line "wayland: N passed, N failed". QUARVEL_BUILD picks the
# build, as for the end-to-end suite.
set -uo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
export QUARVEL_WAYLAND_CASE=1

cases=$($python -m pytest -q -p no:cacheprovider --collect-only tests/wayland ${1:+-k "$1"} | grep '::')
[ -n "$cases" ] || { echo "wayland: no cases collected"; exit 1; }
passed=0 failed=0
for case in $cases; do
  if scripts/isolated.sh unshare --mount --propagation private \
       sh -c 'mount -t tmpfs -o mode=1777 wayland-case /tmp/.X11-unix && exec "$@"' sh \
       "$python" -m pytest -q -p no:cacheprovider "$case"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "wayland: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
