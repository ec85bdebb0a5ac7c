#!/usr/bin/env bash
# Installs the built program for the current user: program, icons, desktop entry, and the
# kivora:// scheme registration (the program itself never registers it at run time).
#   packaging/install-user.sh [BUILD_DIR]     (default: build)
# Honours XDG_DATA_HOME / XDG_CONFIG_HOME; empty or relative values fall back to the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

APP_ID=app.kivora.Desktop
BUILD_DIR=${1:-build}
PROGRAM="$BUILD_DIR/kivora"
[[ -x $PROGRAM ]] || { echo "install-user: $PROGRAM not found; run 'make build' first" >&2; exit 1; }

xdg_dir() {  # value, default
  if [[ -n $1 && $1 == /* ]]; then echo "$1"; else echo "$2"; fi
}
DATA_HOME=$(xdg_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")
CONFIG_HOME=$(xdg_dir "${XDG_CONFIG_HOME:-}" "$HOME/.config")
LIB_DIR="$HOME/.local/lib/kivora"
BIN_DIR="$HOME/.local/bin"
APPS_DIR="$DATA_HOME/applications"
ICON_ROOT="$DATA_HOME/icons/hicolor"

# The program tree: <lib>/versions/<version>/bin/kivora behind the link <lib>/current, the layout
# the updater swaps in one step; launchers use the link.
VERSION=$(sed -n 's/^project(Kivora VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$LIB_DIR" "$BIN_DIR" "$APPS_DIR"
PROGRAM_LINK=$(packaging/make-install-tree.sh --program "$PROGRAM" --version "$VERSION" --root "$LIB_DIR")
ln -sfn "$PROGRAM_LINK" "$BIN_DIR/kivora"

for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$ICON_ROOT/${size}x${size}/apps"
  install -m 0644 "icons/kivora-$size.png" "$ICON_ROOT/${size}x${size}/apps/$APP_ID.png"
done
mkdir -p "$ICON_ROOT/scalable/apps"
install -m 0644 icons/kivora.svg "$ICON_ROOT/scalable/apps/$APP_ID.svg"
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t -f "$ICON_ROOT" 2>/dev/null || true

# Desktop entry with the absolute program path, so links, saved mails and the action open the
# installed program.
DESKTOP="$APPS_DIR/$APP_ID.desktop"
sed "s|^Exec=kivora |Exec=\"$PROGRAM_LINK\" |" packaging/kivora.desktop > "$DESKTOP.new"
mv -f "$DESKTOP.new" "$DESKTOP"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$APPS_DIR" 2>/dev/null || true

# The scheme: the user's default handler for x-scheme-handler/kivora.
mkdir -p "$CONFIG_HOME"
MIMEAPPS="$CONFIG_HOME/mimeapps.list"
touch "$MIMEAPPS"
tmp=$(mktemp "$MIMEAPPS.XXXXXX")
awk -v entry="x-scheme-handler/kivora=$APP_ID.desktop" '
  BEGIN { done = 0; in_default = 0 }
  /^\[/ {
    if (in_default && !done) { print entry; done = 1 }
    in_default = ($0 == "[Default Applications]")
    print; next
  }
  in_default && /^x-scheme-handler\/kivora=/ { if (!done) { print entry; done = 1 } next }
  { print }
  END {
    if (!done) {
      if (!in_default) print "[Default Applications]"
      print entry
    }
  }' "$MIMEAPPS" > "$tmp"
mv -f "$tmp" "$MIMEAPPS"

echo "install-user: installed $PROGRAM_LINK, icons and $DESKTOP; kivora:// opens Kivora"
