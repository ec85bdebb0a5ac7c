#!/usr/bin/env bash
# Installs every apt and npm package that building, running and testing need.
# Idempotent and non-interactive; runs apt-get only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libdbusmenu-glib-dev libsecret-1-dev libsoup-3.0-dev
  libbrotli-dev libsodium-dev libicu-dev nlohmann-json3-dev libcpp-httplib-dev
  libsqlite3-dev libssl-dev libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools minisign
  x11-apps imagemagick xdotool
  python3-gi gir1.2-glib-2.0 python3-xlib
  chromium fonts-dejavu-core fonts-noto-color-emoji
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from outside apt (a preinstalled Node 20): do not force Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

stamp=node_modules/.deps-stamp
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
