#!/usr/bin/env bash
# Runs the benchmarks under bench/ (not part of the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
for b in bench/*.sh; do [[ -e $b ]] && bash "$b"; done
