#!/usr/bin/env bash
# Starts devservice with demo data on 127.0.0.1 and opens the program against it.
#   scripts/demo.sh            desktop program (needs a display; see README)
#   scripts/demo.sh --browser  devservice serving the client for an ordinary browser
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: not wired yet"
