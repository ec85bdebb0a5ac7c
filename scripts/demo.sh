#!/usr/bin/env bash
# Starts devservice with demo data on 127.0.0.1 and opens the program against it.
#   scripts/demo.sh            desktop program (needs a display; see README)
#   scripts/demo.sh --browser  devservice serving the client for an ordinary browser
set -euo pipefail
cd "$(dirname "$0")/.."

# Starts devservice in the background with demo data and waits for its ready line.
# Extra arguments go to devservice. Sets DEVSERVICE_URL (origin) and DEVSERVICE_PID; the
# service stops when this script ends. KIVORA_DEVSERVICE_PORT picks the port (default 8787,
# 0 for any free one).
start_devservice() {
  DEVSERVICE_LOG="$(mktemp -t kivora-devservice.XXXXXX)"
  local log="$DEVSERVICE_LOG"
  build/kivora-devservice --port "${KIVORA_DEVSERVICE_PORT:-8787}" --db :memory: --seed demo \
    --access-ttl 300 "$@" >"$log" 2>&1 &
  DEVSERVICE_PID=$!
  trap 'kill "$DEVSERVICE_PID" 2>/dev/null || true; rm -f "$DEVSERVICE_LOG"' EXIT
  trap 'exit 130' INT TERM
  local i
  for i in $(seq 1 150); do
    if grep -q '^devservice listening on ' "$log"; then break; fi
    if ! kill -0 "$DEVSERVICE_PID" 2>/dev/null; then
      cat "$log" >&2
      echo "demo: devservice did not start (is port ${KIVORA_DEVSERVICE_PORT:-8787} taken? set KIVORA_DEVSERVICE_PORT=0)" >&2
      exit 1
    fi
    sleep 0.1
  done
  DEVSERVICE_URL="$(sed -n 's/^devservice listening on //p' "$log")"
  [[ -n "$DEVSERVICE_URL" ]] || { cat "$log" >&2; exit 1; }
  grep -E '^(demo sign-in|service base|client):' "$log" || true
  # Mail the service "sends" (verification and reset links) keeps appearing here.
  tail -n +1 -f "$log" --pid="$DEVSERVICE_PID" | grep --line-buffered '^outbox:' &
}

if [[ "${1:-}" == "--browser" ]]; then
  if [[ ! -f client/dist/index.html ]]; then
    echo "demo: client/dist/index.html is missing; run 'make client' first" >&2
    exit 1
  fi
  start_devservice --client-dir client/dist
  echo
  echo "Open ${DEVSERVICE_URL}/ in a browser and sign in with the demo credentials above."
  echo "Mail links (verification, password reset): ${DEVSERVICE_URL}/dev/outbox. Ctrl+C ends the demo."
  wait "$DEVSERVICE_PID"
  exit 0
fi

start_devservice
export KIVORA_SERVICE_URL="${DEVSERVICE_URL}/wp-json/solvane-kivora/v1/"
echo "demo: program against ${KIVORA_SERVICE_URL}"
if [[ -x build/kivora ]]; then
  build/kivora "$@"
else
  echo "demo: build/kivora is not built yet; devservice keeps running (Ctrl+C ends it)"
  wait "$DEVSERVICE_PID"
fi
