#!/usr/bin/env bash
# Client bundle size and Chromium start-to-first-paint time.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/client-size.mjs "$@"
