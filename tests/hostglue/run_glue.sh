#!/usr/bin/env bash
# run_glue.sh keyring|empty-keyring|none TEST_BINARY — runs the glue tests in a private D-Bus session
# with a throwaway HOME: with an unlocked gnome-keyring Secret Service, with a keyring daemon that has
# no keyring yet (using it would prompt the user to create one), or with no Secret Service at all.
set -euo pipefail
mode=$1 bin=$2
if [[ -z ${KIVORA_GLUE_INNER:-} ]]; then
  export KIVORA_GLUE_INNER=1
  if [[ $mode != none ]]; then
    exec dbus-run-session -- "$0" "$@"
  fi
  exec dbus-run-session --config-file="$(dirname "$0")/session-without-services.conf" -- "$0" "$@"
fi
home=$(mktemp -d)
keyring_pid=""
cleanup() {
  [[ -n $keyring_pid ]] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

if [[ $mode != none ]]; then
  if [[ $mode == keyring ]]; then
    printf 'pw\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
  fi
  keyring_pid=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
  export KIVORA_TEST_KEYRING=$([[ $mode == keyring ]] && echo 1 || echo 0)
else
  export KIVORA_TEST_KEYRING=0
fi
"$bin"
