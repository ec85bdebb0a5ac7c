#!/usr/bin/env bash
# Builds the program's Debian package with debhelper (debian/): build/kivora_<version>-1_amd64.deb
# and its -dbgsym, then holds it against the tools users' distributions use: lintian, and
# desktop-file-validate and appstreamcli on the files it installs. Any error or warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build
mkdir -p "$OUT"
VERSION=$(dpkg-parsechangelog -S Version)
ARCH=$(dpkg --print-architecture)

# dpkg-buildpackage leaves its results beside the source tree; they are moved into build/.
dpkg-buildpackage -us -uc -b
for f in ../kivora_"$VERSION"_"$ARCH".{deb,buildinfo,changes} ../kivora-dbgsym_"$VERSION"_"$ARCH".deb; do
  [[ -e $f ]] && mv -f "$f" "$OUT/"
done
DEB=$OUT/kivora_${VERSION}_$ARCH.deb
# What debhelper left in the source tree goes with it: the tree is as the build found it.
rm -rf obj-*-linux-gnu debian/.debhelper debian/kivora debian/kivora-dbgsym debian/tmp
rm -f debian/files debian/*.substvars debian/*.debhelper.log debian/debhelper-build-stamp

echo "deb: lintian"
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$OUT/kivora_${VERSION}_$ARCH.changes"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$DEB" "$unpacked"
echo "deb: desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/app.kivora.Desktop.desktop"
echo "deb: appstreamcli validate"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/app.kivora.Desktop.metainfo.xml"
echo "deb: $DEB"
