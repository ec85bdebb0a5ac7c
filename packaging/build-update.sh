#!/usr/bin/env bash
# Builds an update package from an install tree: a tarball of the tree, its minisign signature and the
# update manifest that offers it.
#
#   packaging/build-update.sh --tree DIR --version X.Y.Z --secret-key FILE --url-base URL --out DIR
#                             [--notes TEXT] [--pub-date RFC3339]
#
# The tree must hold bin/kivora. The secret key must be one without a password (minisign -G -W);
# keep it out of the repository. Writes OUT/kivora-X.Y.Z-linux-x86_64.tar.gz, its .minisig (whose
# trusted comment names the version: the installer refuses a package signed for another one) and
# OUT/latest.json whose package address is URL-BASE followed by the tarball's name, with its size.
set -euo pipefail

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

tree="" version="" seckey="" url_base="" out="" notes="" pub_date=""
while (($#)); do
  case "$1" in
    --tree) tree=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --secret-key) seckey=$2; shift 2 ;;
    --url-base) url_base=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --pub-date) pub_date=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n $tree && -n $version && -n $seckey && -n $url_base && -n $out ]] || usage
[[ -x $tree/bin/kivora && -f $tree/bin/kivora ]] || { echo "build-update: $tree/bin/kivora is missing or not executable" >&2; exit 1; }
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  { echo "build-update: '$version' is not a semantic version" >&2; exit 1; }
command -v minisign >/dev/null || { echo "build-update: minisign is not installed" >&2; exit 1; }
[[ -z $pub_date ]] && pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)

mkdir -p "$out"
name="kivora-$version-linux-x86_64.tar.gz"
pkg="$out/$name"
# Reproducible-ish archive: fixed owner, sorted names.
tar -C "$tree" --sort=name --owner=0 --group=0 --numeric-owner -czf "$pkg" .
minisign -S -s "$seckey" -m "$pkg" -x "$pkg.minisig" \
  -t "timestamp:$(date +%s)	file:$name	version:$version" >/dev/null

signature=$(base64 -w0 "$pkg.minisig")
size=$(stat -c %s "$pkg")
VERSION="$version" NOTES="$notes" PUB_DATE="$pub_date" URL="${url_base%/}/$name" SIGNATURE="$signature" SIZE="$size" \
  node -e '
    const e = process.env;
    const m = { version: e.VERSION, pub_date: e.PUB_DATE,
                platforms: { "linux-x86_64": { url: e.URL, signature: e.SIGNATURE, size: Number(e.SIZE) } } };
    if (e.NOTES) m.notes = e.NOTES;
    process.stdout.write(JSON.stringify(m, null, 2) + "\n");
  ' > "$out/latest.json"
echo "$out/latest.json"
