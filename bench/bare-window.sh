#!/usr/bin/env bash
# Builds the bare WebKitGTK window the benchmarks compare the program with, once; prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
bare=build/bench/startup_bare_window
if [[ ! -x $bare || bench/startup_bare_window.c -nt $bare ]]; then
  # shellcheck disable=SC2046
  cc -O2 -o "$bare" bench/startup_bare_window.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
echo "$bare"
