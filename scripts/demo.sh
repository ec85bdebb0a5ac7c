#!/usr/bin/env bash
# Starts the demo: the desktop program on the current display.
#   scripts/demo.sh            desktop program (needs a display, see below)
#   scripts/demo.sh --browser  the client for an ordinary browser (served by devservice)
# Each part is one function, so further steps (a back end to start first) slot in before start_program.
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=build/kivora

explain_no_display() {
  cat >&2 <<'TXT'
demo: no display found (DISPLAY and WAYLAND_DISPLAY are empty).
  The program is a desktop window and needs one. Without a desktop, use a virtual X server:
      xvfb-run -a -s "-screen 0 1366x900x24" dbus-run-session -- scripts/demo.sh
  and look at it with a screenshot from inside that session:
      import -window root /tmp/kivora.png
  Or run `make demo-browser` to use the client in an ordinary browser.
TXT
}

start_program() {
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    explain_no_display
    exit 1
  fi
  [[ -x $PROGRAM ]] || { echo "demo: $PROGRAM missing; run 'make build'" >&2; exit 1; }
  echo "demo: starting Kivora (close the window: it goes to the tray; end it with tray → \"Beenden\" or Ctrl+C)"
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
    exec dbus-run-session -- "$PROGRAM" "$@"
  fi
  exec "$PROGRAM" "$@"
}

start_browser_mode() {
  echo "demo: browser mode is served by devservice (not wired yet)" >&2
  exit 1
}

if [[ ${1:-} == --browser ]]; then
  start_browser_mode
else
  start_program "$@"
fi
