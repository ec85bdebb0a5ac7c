#!/usr/bin/env bash
# Runs every test suite against the current build. `make test` builds first.
# A failing suite does not stop the others: one run shows every failure, and the exit status is
# non-zero when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh || exit 1

failed=()

suite() {
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name")
}

suite "C++ tests (unit, contract, integration)" ctest --preset default
suite "client unit tests" npx vitest run
suite "browser end-to-end tests" node tests/e2e/run.mjs

if ((${#failed[@]})); then
  printf '== FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "== all suites passed"
