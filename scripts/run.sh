#!/usr/bin/env bash
# Starts the shell from the build folder; under a virtual display when no
# display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display is set: running under a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/quarvel "$@"
fi
exec build/quarvel "$@"
