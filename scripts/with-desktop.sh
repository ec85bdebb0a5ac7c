#!/usr/bin/env bash
# Runs a command inside a private X display (Xvfb) and a private D-Bus session bus,
# unless a display is already given by the caller (KIVORA_USE_DISPLAY=1).
set -euo pipefail
# The Python suites import the desktop they run on (tests/desktop/desktop_fakes.py) by name.
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/desktop${PYTHONPATH:+:$PYTHONPATH}"
if [[ ${KIVORA_USE_DISPLAY:-0} == 1 && -n ${DISPLAY:-} ]]; then
  exec dbus-run-session -- "$@"
fi
exec xvfb-run -a -s "-screen 0 1366x900x24 -nolisten tcp" dbus-run-session -- "$@"
