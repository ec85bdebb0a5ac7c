#!/usr/bin/env bash
# Runs every test suite against the current build. `make test` builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh

echo "== C++ tests (unit, contract, integration)"
ctest --preset default

echo "== client unit tests"
npx vitest run

if [[ -f tests/e2e/run.mjs ]]; then
  echo "== browser end-to-end tests"
  node tests/e2e/run.mjs
fi
