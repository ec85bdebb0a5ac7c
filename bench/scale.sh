#!/usr/bin/env bash
# What the views cost with years of mail, demo seed against the big seed (see scale.mjs; not a test).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/kivora-devservice && -f client/dist/index.html ]] || { echo "bench: build first (make build)" >&2; exit 1; }
source scripts/node-env.sh
node bench/scale.mjs "$@"
