#!/usr/bin/env bash
# The stand-in service's sign-in under real password hashing: equal answer times for known and
# unknown addresses, and an idle-fast `GET me` while wrong-password logins run (not a test).
#   bench/devservice-login.sh   BENCH_ROUNDS=N to change the number of rounds (default 12)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/kivora-devservice ]] || { echo "bench: build first (make build)" >&2; exit 1; }
exec /usr/bin/python3 bench/devservice-login.py build/kivora-devservice "${BENCH_ROUNDS:-12}"
