#!/usr/bin/env bash
# Prints the server supervision timings beside their yardsticks.
#   bench/server/run.sh [RUNS]      (QUARVEL_BUILD=folder for another build)
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 bench/server/bench.py "$@"
