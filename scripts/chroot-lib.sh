# Shared by the checks that run in a minimal Debian 12 chroot (check-fresh.sh, check-deb.sh):
# the cached debootstrap base, the chroot's sources and settings as this machine has them, mounts,
# running commands inside, and leaving nothing behind. The caller sets CHECK_NAME, SUITE, ARCH, BASE,
# LOG, KEEP and ROOT (empty until made), keeps MOUNTS=() and defines say(); IN_ROOT_DIR is where
# in_root runs its commands (default /root).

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
    echo "$CHECK_NAME: mounts under $ROOT remain; leaving it in place" >&2
  elif ((KEEP)); then
    echo "$CHECK_NAME: chroot kept at $ROOT"
  else
    rm -rf --one-file-system "$ROOT"
  fi
}
# Runs a command line as root in the chroot's clone with the bare environment of a root login.
in_root() {
  local env=(HOME=/root TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [[ -n ${!v:-} ]] && env+=("$v=${!v}")
  done
  chroot "$ROOT" /usr/bin/env -i "${env[@]}" /bin/bash -c "cd ${IN_ROOT_DIR:-/root} && $1"
}

# A fresh chroot from the cached base (made first when missing, or when REFRESH_BASE is 1), set up
# and mounted: ROOT names it. `new_root kivora-fresh`.
new_root() {
  [[ -f $BASE && ${REFRESH_BASE:-0} -eq 0 ]] || make_base
  ROOT=$(mktemp -d "/var/tmp/$1.XXXXXX")
  chmod 755 "$ROOT"
  say "unpacking the cached $SUITE base into $ROOT"
  tar -C "$ROOT" --numeric-owner -xzf "$BASE"
  configure_root
  mount_into proc proc /proc
  mount_into rbind /sys /sys
  mount_into rbind /dev /dev
  mount_into tmpfs tmpfs /run
}
