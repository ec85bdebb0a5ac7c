#!/usr/bin/env bash
# Lays out (or extends) a per-user installation that updates can replace in one step:
#
#   packaging/make-install-tree.sh --program FILE --version X.Y.Z --root DIR
#
#   DIR/versions/X.Y.Z/bin/kivora   a copy of FILE
#   DIR/current -> versions/X.Y.Z   replaced atomically (rename of a new link over the old one)
#
# Launchers, the desktop entry and the autostart entry start DIR/current/bin/kivora.
set -euo pipefail
program="" version="" root=""
while (($#)); do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[[ -n $program && -n $version && -n $root ]] || { echo "make-install-tree: --program, --version and --root are required" >&2; exit 2; }
[[ -f $program && -x $program ]] || { echo "make-install-tree: $program is not an executable file" >&2; exit 1; }
[[ $version =~ ^[0-9A-Za-z.+-]+$ && $version != .* ]] || { echo "make-install-tree: bad version '$version'" >&2; exit 1; }

mkdir -p "$root/versions"
chmod 700 "$root"
tree="$root/versions/$version"
staging=$(mktemp -d "$root/versions/.incoming-XXXXXX")
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/bin"
install -m 755 "$program" "$staging/bin/kivora"
# A tree that is running must not be rewritten in place: an existing version is replaced whole.
if [[ -e $tree ]]; then
  old=$(mktemp -d "$root/versions/.old-XXXXXX")
  mv "$tree" "$old/"
fi
mv "$staging" "$tree"
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"
[[ -n ${old:-} ]] && rm -rf "$old"
echo "$root/current/bin/kivora"
