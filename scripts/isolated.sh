#!/usr/bin/env bash
# Runs a command in namespaces of its own where the system allows them, so
# that runs side by side on one machine do not meet:
#   - network, with only the loopback up: port 8001 is the command's alone;
#   - process ids, with its own /proc: the shell's close handler ends every
#     process of the user that carries the server's name, and must reach
#     only this run's.
# A shell stays as the namespace's first process and collects the processes
# that their parents left behind. Without namespaces the command runs as is.
set -euo pipefail
own=(unshare --net --pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || own=(unshare --user --map-root-user --net --pid --fork --mount-proc)
if "${own[@]}" true 2>/dev/null; then
  exec "${own[@]}" sh -c 'ip link set lo up && "$@"; status=$?; exit $status' sh "$@"
fi
echo "isolated: no namespaces here; using the machine's port 8001 and processes" >&2
exec "$@"
