#!/usr/bin/env bash
# Starts devservice with demo data on 127.0.0.1 and opens the program against it.
#   scripts/demo.sh            desktop program (needs a display, see below)
#   scripts/demo.sh --browser  devservice serving the client for an ordinary browser
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=build/kivora

explain_no_display() {
  cat >&2 <<'TXT'
demo: no display found (DISPLAY and WAYLAND_DISPLAY are empty).
  The program is a desktop window and needs one. Without a desktop, run it on a virtual X server
  and look at it with screenshots taken from a second shell:
      xvfb-run -n 99 -f /tmp/kivora.xauth -s "-screen 0 1366x900x24" make demo
      XAUTHORITY=/tmp/kivora.xauth DISPLAY=:99 import -window root /tmp/kivora.png
  Or run `make demo-browser` to use the client in an ordinary browser.
TXT
}

# Starts devservice in the background with demo data and waits for its ready line.
# Extra arguments go to devservice. Sets DEVSERVICE_URL (origin) and DEVSERVICE_PID; the
# service stops when this script ends. KIVORA_DEVSERVICE_PORT picks the port (default 8787,
# 0 for any free one).
start_devservice() {
  DEVSERVICE_LOG="$(mktemp -t kivora-devservice.XXXXXX)"
  local log="$DEVSERVICE_LOG"
  build/kivora-devservice --port "${KIVORA_DEVSERVICE_PORT:-8787}" --db :memory: --seed demo \
    --access-ttl 300 --demo "$@" >"$log" 2>&1 &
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

start_program() {
  [[ -x $PROGRAM ]] || { echo "demo: $PROGRAM missing; run 'make build'" >&2; exit 1; }
  echo "demo: starting Kivora against ${KIVORA_SERVICE_URL}"
  echo "demo: closing the window hides it in the tray; end with tray → \"Beenden\" or Ctrl+C"
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
    dbus-run-session -- "$PROGRAM" "$@"
  else
    "$PROGRAM" "$@"
  fi
}

start_browser_mode() {
  if [[ ! -f client/dist/index.html ]]; then
    echo "demo: client/dist/index.html is missing; run 'make client' first" >&2
    exit 1
  fi
  start_devservice --client-dir client/dist
  echo
  echo "Open ${DEVSERVICE_URL}/ in a browser and sign in with the demo credentials above."
  echo "Mail links (verification, password reset): ${DEVSERVICE_URL}/dev/outbox. Ctrl+C ends the demo."
  wait "$DEVSERVICE_PID"
}

if [[ ${1:-} == --browser ]]; then
  start_browser_mode
  exit 0
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  explain_no_display
  exit 1
fi
start_devservice
export KIVORA_SERVICE_URL="${DEVSERVICE_URL}/wp-json/solvane-kivora/v1/"
export KIVORA_UPDATE_URL="${DEVSERVICE_URL}/kivora/latest.json"
start_program "$@"
