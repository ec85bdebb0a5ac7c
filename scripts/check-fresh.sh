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

# The machine's own Debian archive URIs (its mirror or proxy), per suite of bookworm; the chroot
# gets these and nothing else, so no third-party source makes it less than a plain Debian 12.
debian_uri() {
  local codename=$1 uri
  uri=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 'Created-By: Packages' \
          2>/dev/null | awk -v c="$codename" '$2 == c && $3 == "main" { print $1; exit }')
  if [[ -n $uri ]]; then echo "$uri"
  elif [[ $codename == *-security ]]; then echo "http://deb.debian.org/debian-security/"
  else echo "http://deb.debian.org/debian/"
  fi
}

make_base() {
  command -v debootstrap >/dev/null || {
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >>"$LOG" 2>&1
  }
  local tmp
  tmp=$(mktemp -d /var/tmp/kivora-base.XXXXXX)
  say "debootstrap of a minimal $SUITE (cached afterwards in $BASE)"
  if ! debootstrap --variant=minbase --include=git,ca-certificates --arch="$ARCH" \
         "$SUITE" "$tmp" "$(debian_uri "$SUITE")" >>"$LOG" 2>&1; then
    rm -rf --one-file-system "$tmp"
    say "debootstrap failed; see $LOG"
    exit 1
  fi
  tar -C "$tmp" --numeric-owner -czf "$BASE.part" .
  mv "$BASE.part" "$BASE"
  rm -rf --one-file-system "$tmp"
}

# Debian sources, CA certificates and npm's registry settings as this machine has them, so the
# chroot reaches what the machine reaches; plus what every chroot needs (name resolution, no
# service starts from package scripts).
configure_root() {
  local s
  rm -f "$ROOT"/etc/apt/sources.list
  rm -f "$ROOT"/etc/apt/sources.list.d/*
  {
    for s in "$SUITE" "$SUITE-updates" "$SUITE-security"; do
      printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$(debian_uri "$s")" "$s"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n'
    done
  } >"$ROOT/etc/apt/sources.list.d/debian.sources"
  if [[ -d /usr/local/share/ca-certificates ]]; then
    cp -a /usr/local/share/ca-certificates/. "$ROOT/usr/local/share/ca-certificates/"
    chroot "$ROOT" update-ca-certificates >>"$LOG" 2>&1
  fi
  cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
  cp -L /etc/hosts "$ROOT/etc/hosts"
  printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
  chmod +x "$ROOT/usr/sbin/policy-rc.d"
  # Only the settings that decide how the registry is reached; never tokens.
  if command -v npm >/dev/null; then
    local key value
    for key in registry cafile proxy https-proxy noproxy strict-ssl; do
      value=$(cd / && npm config get "$key" 2>/dev/null) || continue
      [[ -n $value && $value != null && $value != undefined ]] || continue
      if [[ $key == cafile ]]; then
        [[ -f $value ]] || continue
        [[ -e $ROOT$value ]] || { mkdir -p "$ROOT$(dirname "$value")"; cp -L "$value" "$ROOT$value"; }
      fi
      echo "$key=$value"
    done >"$ROOT/etc/npmrc"
  fi
  # The chroot shares this machine's network namespace, and with it the abstract sockets of its X
  # servers, but not its /tmp with their lock files; xvfb-run in the chroot would pick a display the
  # machine already uses. Displays below 200 stay with the machine.
  local n
  for ((n = 0; n < 200; n++)); do echo "-1" >"$ROOT/tmp/.X$n-lock"; done
}

mount_into() {  # type-or-bind source target
  local target=$ROOT$3
  if [[ $1 == rbind ]]; then
    mount --rbind "$2" "$target"
    mount --make-rslave "$target"
  else
    mount -t "$1" "$2" "$target"
  fi
  MOUNTS+=("$target")
}

processes_in_root() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$ROOT" ]] && echo "${p#/proc/}"
  done
  return 0
}

cleanup() {
  [[ -n $ROOT ]] || return 0
  local pids i m
  for i in 1 2 3 4 5; do
    pids=$(processes_in_root)
    [[ -n $pids ]] || break
    # shellcheck disable=SC2086  # one pid per word
    kill $( ((i < 3)) && echo -TERM || echo -KILL) $pids 2>/dev/null || true
    sleep 1
  done
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    m=${MOUNTS[i]}
    umount -R "$m" 2>/dev/null || umount -R -l "$m" 2>/dev/null || true
  done
  if grep -q " $ROOT/" /proc/self/mountinfo; then
    echo "check-fresh: mounts under $ROOT remain; leaving it in place" >&2
  elif ((KEEP)); then
    echo "check-fresh: chroot kept at $ROOT"
  else
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command line as root in the chroot's clone with the bare environment of a root login.
in_root() {
  local env=(HOME=/root TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [[ -n ${!v:-} ]] && env+=("$v=${!v}")
  done
  chroot "$ROOT" /usr/bin/env -i "${env[@]}" /bin/bash -c "cd /root/kivora && $1"
}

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
[[ -f $BASE && $REFRESH_BASE -eq 0 ]] || make_base
ROOT=$(mktemp -d /var/tmp/kivora-fresh.XXXXXX)
chmod 755 "$ROOT"
say "unpacking the cached $SUITE base into $ROOT"
tar -C "$ROOT" --numeric-owner -xzf "$BASE"
configure_root
mount_into proc proc /proc
mount_into rbind /sys /sys
mount_into rbind /dev /dev
mount_into tmpfs tmpfs /run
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
