#!/usr/bin/env bash
# Render time of the inbox list and the message detail in Chromium (see inbox-render.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/inbox-render.mjs "$@"
