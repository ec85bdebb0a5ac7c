#!/usr/bin/env bash
# Start-up time and memory of the program next to a bare WebKitGTK window (not a test).
#   bench/startup.sh            BENCH_RUNS=N to change the number of runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/kivora ]] || { echo "bench: build first (make build)" >&2; exit 1; }
bare=$(bench/bare-window.sh)
exec scripts/with-desktop.sh /usr/bin/python3 bench/startup.py build/kivora "$bare" client/dist
