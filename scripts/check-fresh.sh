#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would: as root in a minimal Debian 12 (bookworm)
# chroot that holds nothing but git and a clone of the current commit. In order:
#   1. ./make.sh test                  installs everything, builds, every suite passes
#   2. ./make.sh demo without display  ends with the advice how to get one
#   3. ./make.sh demo under Xvfb       the window shows the sign-in view; a screenshot is kept
# and reports. Needs root (debootstrap, chroot, mounts) and the Debian mirror and npm registry this
# machine reaches. The pristine debootstrap result is cached under ~/.cache/kivora/; every run
# unpacks a fresh copy of it, so nothing of an earlier run is left in the next one.
#   scripts/check-fresh.sh [--keep] [--refresh-base]
#     --keep          leave the chroot in place (its path is printed) for a look around
#     --refresh-base  debootstrap the cached base again
# Results: build/check-fresh/ (report.txt, log.txt, sign-in.png).
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD

KEEP=0
REFRESH_BASE=0
for arg; do
  case $arg in
    --keep) KEEP=1 ;;
    --refresh-base) REFRESH_BASE=1 ;;
    *) sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then
  echo "check-fresh: needs root (debootstrap, chroot and mounts): sudo make check-fresh" >&2
  exit 1
fi

SUITE=bookworm
ARCH=$(dpkg --print-architecture)
CACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/kivora
BASE=$CACHE_DIR/$SUITE-minbase-$ARCH.tar.gz
OUT=$REPO/build/check-fresh
LOG=$OUT/log.txt
REPORT=$OUT/report.txt
COMMIT=$(git rev-parse HEAD)
ROOT=""
MOUNTS=()

mkdir -p "$OUT" "$CACHE_DIR"
rm -f "$LOG" "$REPORT" "$OUT/sign-in.png" "$OUT/step.txt"
say() { echo "check-fresh: $*" | tee -a "$LOG"; }

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  say "note: uncommitted changes are not part of the check; it clones commit ${COMMIT:0:12}"
fi

CHECK_NAME=check-fresh
IN_ROOT_DIR=/root/kivora
# shellcheck source=scripts/chroot-lib.sh
source scripts/chroot-lib.sh
trap cleanup EXIT
trap 'exit 130' INT TERM

RESULTS=()
FAILED=0
STEP_OUT=$OUT/step.txt
# step NAME COMMAND: runs COMMAND in the chroot; its whole output goes to the log (and, for the
# checks, to STEP_OUT), the milestones to the screen.
step() {
  local name=$1 start rc
  say "== $name"
  start=$SECONDS
  set +e
  in_root "$2" 2>&1 | tee "$STEP_OUT" | tee -a "$LOG" | grep --line-buffered -E \
    '^(deps:|make\.sh:|demo:|== |check:|e2e:|FAIL)|tests passed|tests failed|Test Files|^ +Tests '
  rc=${PIPESTATUS[0]}
  set -e
  LAST_RC=$rc
  LAST_TIME=$(printf '%dm%02ds' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))
}
record() {  # verdict name detail
  [[ $1 == PASS ]] || FAILED=1
  RESULTS+=("$(printf '  %-4s  %-34s %7s  %s' "$1" "$2" "$LAST_TIME" "${3:-}")")
}

# --- the chroot -------------------------------------------------------------------------------------
new_root kivora-fresh
git clone --quiet --no-local "$REPO" "$ROOT/root/kivora"
git -C "$ROOT/root/kivora" checkout --quiet --detach "$COMMIT"
say "clone of ${COMMIT:0:12} at /root/kivora; only git and ca-certificates installed beyond minbase"

# --- the README's commands ------------------------------------------------------------------------------
TOTAL_START=$SECONDS

step "./make.sh test" './make.sh test'
record "$( ((LAST_RC == 0)) && echo PASS || echo FAIL)" "./make.sh test" "exit $LAST_RC"

step "./make.sh demo (no display)" './make.sh demo'
if ((LAST_RC != 0)) && grep -q 'demo: no display found' "$STEP_OUT"; then
  record PASS "./make.sh demo, no display" "says how to get one"
else
  record FAIL "./make.sh demo, no display" "exit $LAST_RC without the display advice"
fi

# The demo as the advice says, on a virtual X server; screenshots of its window until the page has
# drawn and stands still (two identical frames), then the demo is ended.
step "./make.sh demo under Xvfb" '
  export KIVORA_DEVSERVICE_PORT=0
  rm -f /tmp/demo.xauth
  setsid xvfb-run -a -f /tmp/demo.xauth -s "-screen 0 1366x900x24" ./make.sh demo >/tmp/demo.log 2>&1 &
  demo=$!
  trap "kill -TERM -- -$demo 2>/dev/null; wait $demo 2>/dev/null" EXIT
  for i in $(seq 1 120); do
    display=$(xauth -f /tmp/demo.xauth list 2>/dev/null | sed -n "s/.*unix\(:[0-9]*\).*/\1/p" | head -n 1)
    [[ -n $display ]] && break
    sleep 0.5
  done
  [[ -n $display ]] || { echo "check: Xvfb did not start"; cat /tmp/demo.log; exit 1; }
  export DISPLAY=$display XAUTHORITY=/tmp/demo.xauth
  window=$(timeout 120 xdotool search --sync --onlyvisible --name "^Kivora$" | head -n 1)
  [[ -n $window ]] || { echo "check: no Kivora window within 120 s"; cat /tmp/demo.log; exit 1; }
  previous=""
  for i in $(seq 1 60); do
    sleep 1
    import -window "$window" /tmp/shot.png
    now=$(identify -format "%#" /tmp/shot.png)
    colours=$(identify -format "%k" /tmp/shot.png)
    if [[ $now == "$previous" && $colours -gt 64 ]]; then break; fi
    previous=$now
  done
  cp /tmp/shot.png /root/sign-in.png
  cat /tmp/demo.log
  echo "check: screenshot after ${i} s, ${colours} colours"
  grep -q "^demo sign-in" /tmp/demo.log || { echo "check: the demo printed no sign-in"; exit 1; }
  [[ $colours -gt 64 ]] || { echo "check: the window stayed (almost) blank"; exit 1; }
'
if [[ -f $ROOT/root/sign-in.png ]]; then cp "$ROOT/root/sign-in.png" "$OUT/sign-in.png"; fi
record "$( ((LAST_RC == 0)) && echo PASS || echo FAIL)" "./make.sh demo under Xvfb" \
  "screenshot: ${OUT#"$REPO/"}/sign-in.png"

# --- report ------------------------------------------------------------------------------------------
TOTAL=$((SECONDS - TOTAL_START))
{
  echo "check-fresh: commit ${COMMIT:0:12} in a minimal Debian 12 chroot, $(date -u '+%Y-%m-%d %H:%M UTC')"
  printf '%s\n' "${RESULTS[@]}"
  echo "  suites:"
  grep -E 'tests passed|tests failed out of|Test Files|^ +Tests |^e2e: .* passed|[0-9]+ - .*\(Failed\)|^FAIL[: ]' "$LOG" \
    | sed 's/^[[:space:]]*/    /' || true
  printf '  total %dm%02ds (without the base); log: %s\n' $((TOTAL / 60)) $((TOTAL % 60)) "${LOG#"$REPO/"}"
} | tee "$REPORT"
exit "$FAILED"
