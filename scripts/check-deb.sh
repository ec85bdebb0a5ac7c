#!/usr/bin/env bash
# The Debian package as users get it: in a minimal Debian 12 (bookworm) chroot made from the cached
# base of check-fresh (made here when missing), in order:
#   1. apt-get install ./kivora_*.deb pulls every dependency from Debian alone
#   2. kivora --version answers without a display
#   3. under Xvfb on a private session bus the program starts and its page loads
#   4. xdg-mime names the package's desktop entry as the handler of kivora://
#   5. the autostart entry the program writes starts /usr/bin/kivora
#   6. apt-get purge kivora leaves no file of the package behind
# and reports. Needs root and build/kivora_*.deb (`make deb`; `make check-deb` builds it first).
#   scripts/check-deb.sh [--keep]
# Results: build/check-deb/ (report.txt, log.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
CHECK_NAME=check-deb
KEEP=0
for arg; do
  case $arg in
    --keep) KEEP=1 ;;
    *) sed -n '2,12s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then
  echo "check-deb: needs root (chroot and mounts): sudo make check-deb" >&2
  exit 1
fi
SUITE=bookworm
ARCH=$(dpkg --print-architecture)
VERSION=$(dpkg-parsechangelog -S Version)
DEB=$REPO/build/kivora_${VERSION}_$ARCH.deb
[[ -f $DEB ]] || { echo "check-deb: $DEB is missing: make deb" >&2; exit 1; }
CACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/kivora
BASE=$CACHE_DIR/$SUITE-minbase-$ARCH.tar.gz
OUT=$REPO/build/check-deb
LOG=$OUT/log.txt
REPORT=$OUT/report.txt
ROOT=""
MOUNTS=()
mkdir -p "$OUT" "$CACHE_DIR"
rm -f "$LOG" "$REPORT"
say() { echo "check-deb: $*" | tee -a "$LOG"; }
# shellcheck source=scripts/chroot-lib.sh
source scripts/chroot-lib.sh
trap cleanup EXIT
trap 'exit 130' INT TERM

RESULTS=()
FAILED=0
check() {  # name command: runs the command in the chroot, records PASS or FAIL
  local name=$1 rc
  say "== $name"
  set +e
  in_root "$2" >>"$LOG" 2>&1
  rc=$?
  set -e
  [[ $rc -eq 0 ]] || FAILED=1
  RESULTS+=("$(printf '  %-4s  %s' "$( ((rc == 0)) && echo PASS || echo FAIL)" "$name")")
}

new_root kivora-deb
cp "$DEB" "$ROOT/root/"
PKG=/root/$(basename "$DEB")

check "apt-get install of the package pulls its dependencies from Debian" "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq $PKG
  dpkg-query -W -f='\${Status}\n' kivora | grep -q 'install ok installed'"

check "kivora --version without a display" "
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  test \"\$(kivora --version)\" = 'Kivora ${VERSION%-*}' && kivora --help | grep -q '^Aufruf: kivora'
  kivora --bogus 2>/dev/null; test \$? -eq 2"

# The rest needs an X server, a session bus and xdg-mime: test tools, installed only now.
check "the program starts under Xvfb and its page loads" "
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends xvfb xauth dbus dbus-x11 xdg-utils >/dev/null
  mkdir -p /tmp/home && cd /tmp/home
  cat >/tmp/script.js <<'JS'
await window.kivoraHost.invoke('autostart_set', { enabled: true });
return await window.kivoraHost.invoke('autostart_state');
JS
  HOME=/tmp/home KIVORA_TEST_HOOKS=1 KIVORA_TEST_SCRIPT=/tmp/script.js NO_AT_BRIDGE=1 \
    timeout 120 xvfb-run -a -n 400 dbus-run-session -- /usr/bin/kivora >/tmp/run.log 2>&1 &
  for i in \$(seq 1 200); do grep -q '^kivora-test: script-result' /tmp/run.log && break; sleep 0.5; done
  cat /tmp/run.log
  grep -q '^kivora-test: load-finished kivora-app://app/index.html' /tmp/run.log
  grep -q '^kivora-test: script-result true' /tmp/run.log"

check "xdg-mime names the package's desktop entry for kivora://" "
  test \"\$(HOME=/tmp/home xdg-mime query default x-scheme-handler/kivora)\" = app.kivora.Desktop.desktop"

check "the autostart entry starts /usr/bin/kivora" "
  cat /tmp/home/.config/autostart/app.kivora.Desktop.desktop
  grep -qx 'Exec=/usr/bin/kivora --minimized' /tmp/home/.config/autostart/app.kivora.Desktop.desktop"

check "apt-get purge leaves no file of the package behind" "
  pkill -x kivora || true; sleep 1
  dpkg -L kivora >/tmp/files.txt
  export DEBIAN_FRONTEND=noninteractive
  apt-get purge -y -qq kivora
  left=0
  while read -r f; do [[ -f \$f || -L \$f ]] && { echo \"left behind: \$f\"; left=1; }; done </tmp/files.txt
  ! dpkg-query -W kivora 2>/dev/null | grep -q . && test \$left -eq 0"

{
  echo "check-deb: $(basename "$DEB") in a minimal Debian 12 chroot, $(date -u '+%Y-%m-%d %H:%M UTC')"
  printf '%s\n' "${RESULTS[@]}"
  echo "  log: ${LOG#"$REPO/"}"
} | tee "$REPORT"
exit "$FAILED"
