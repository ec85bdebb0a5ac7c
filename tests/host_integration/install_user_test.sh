#!/usr/bin/env bash
# The per-user installation into a scratch HOME: program, icons, desktop entry, scheme handler,
# an existing mimeapps.list kept intact, and a second run that changes nothing twice.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME="" XDG_CONFIG_HOME=relative/ignored
mkdir -p "$home/.config"
printf '[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/kivora=old.desktop\n\n[Added Associations]\ntext/plain=editor.desktop\n' \
  > "$home/.config/mimeapps.list"

fail() { echo "FAIL: $*" >&2; exit 1; }
for run in 1 2; do
  "$ROOT/packaging/install-user.sh" "$BUILD" >/dev/null
done
program=$home/.local/lib/kivora/current/bin/kivora
[[ -x $program ]] || fail "program not installed"
[[ $(readlink "$home/.local/lib/kivora/current") == versions/0.32.0 ]] || fail "current link"
[[ $(readlink "$home/.local/bin/kivora") == "$program" ]] || fail "bin link"
for size in 16 32 256; do
  [[ -f $home/.local/share/icons/hicolor/${size}x${size}/apps/app.kivora.Desktop.png ]] || fail "icon $size"
done
desktop=$home/.local/share/applications/app.kivora.Desktop.desktop
grep -qx 'MimeType=x-scheme-handler/kivora;message/rfc822;' "$desktop" || fail "MimeType"
grep -qx "Exec=\"$program\" --scan-clipboard" "$desktop" || fail "the action's Exec"
grep -qx "Exec=\"$program\" %u" "$desktop" || fail "Exec: $(grep Exec "$desktop")"
list=$home/.config/mimeapps.list
[[ $(grep -c '^x-scheme-handler/kivora=' "$list") == 1 ]] || fail "scheme entry not unique: $(cat "$list")"
grep -qx 'x-scheme-handler/kivora=app.kivora.Desktop.desktop' "$list" || fail "scheme handler"
grep -qx 'text/html=browser.desktop' "$list" || fail "other defaults lost"
grep -qx 'text/plain=editor.desktop' "$list" || fail "other sections lost"
[[ ! -e $home/relative && ! -e $ROOT/relative ]] || fail "relative XDG_CONFIG_HOME used"
echo "install-user: ok"
