#!/bin/sh
# `make` for a machine that may not have it yet (a minimal Debian has none): installs it with apt
# where it is missing, then runs make with the given targets. `./make.sh demo` and `./make.sh test`
# are the README's two commands; after the first run, plain `make demo` and `make test` do the same.
set -eu
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
  echo "make.sh: installing make"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends make
fi
exec make "$@"
