#!/usr/bin/env bash
# The program's cost while it lives hidden in the tray (not a test). Arguments go to bench/idle.py:
#   bench/idle.sh                      signed in, default interval, 300 s
#   bench/idle.sh --signed-out         the sign-in view hidden in the tray
#   bench/idle.sh --memory             1 s interval for 1000 cycles: memory over time
#   bench/idle.sh --unloaded           the page shed, next to a bare WebKitGTK window; show-again times
#   bench/idle.sh --duration 600 --interval 60000 --end term --threads
# Without arguments (as `make bench` runs it): signed in with the page, with the page shed, signed out.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/kivora && -x build/kivora-devservice ]] || { echo "bench: build first (make build)" >&2; exit 1; }
program=${KIVORA_BENCH_PROGRAM:-build/kivora}
bare=$(bench/bare-window.sh)
run() { scripts/with-desktop.sh /usr/bin/python3 bench/idle.py "$program" build/kivora-devservice --bare "$bare" "$@"; }
if [[ $# -gt 0 ]]; then
  run "$@"
else
  run
  run --unloaded
  run --signed-out --end term
fi
