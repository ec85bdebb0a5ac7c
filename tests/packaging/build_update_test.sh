#!/usr/bin/env bash
# The package builder makes a tarball that unpacks to the tree, a prehashed minisign signature that
# minisign itself accepts, and a manifest offering it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
mkdir -p "$work/tree/bin" "$work/tree/share"
printf '#!/bin/sh\necho 0.33.0\n' > "$work/tree/bin/kivora"
chmod 755 "$work/tree/bin/kivora"
echo data > "$work/tree/share/file"

"$root/packaging/build-update.sh" --tree "$work/tree" --version 0.33.0 --secret-key "$work/k.key" \
  --url-base http://127.0.0.1:1/kivora/ --out "$work/out" --notes "Neu" >/dev/null

pkg="$work/out/kivora-0.33.0-linux-x86_64.tar.gz"
minisign -V -H -q -p "$work/k.pub" -m "$pkg" -x "$pkg.minisig"
mkdir "$work/unpacked" && tar -C "$work/unpacked" -xzf "$pkg"
diff -r "$work/tree" "$work/unpacked"

M="$work/out/latest.json" SIG="$pkg.minisig" PKG="$pkg" node -e '
  const fs = require("fs"), assert = require("assert");
  const m = JSON.parse(fs.readFileSync(process.env.M, "utf8"));
  assert.strictEqual(m.version, "0.33.0");
  assert.strictEqual(m.notes, "Neu");
  assert.match(m.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const p = m.platforms["linux-x86_64"];
  assert.strictEqual(p.url, "http://127.0.0.1:1/kivora/kivora-0.33.0-linux-x86_64.tar.gz");
  assert.strictEqual(Buffer.from(p.signature, "base64").toString(), fs.readFileSync(process.env.SIG, "utf8"));
  assert.strictEqual(p.size, fs.statSync(process.env.PKG).size);
  assert.match(fs.readFileSync(process.env.SIG, "utf8"), /^trusted comment: .*\tversion:0\.33\.0$/m);
'

# Refusals: no program in the tree, a version that is not one.
mkdir "$work/empty"
! "$root/packaging/build-update.sh" --tree "$work/empty" --version 0.33.0 --secret-key "$work/k.key" \
  --url-base http://x/ --out "$work/o2" 2>/dev/null
! "$root/packaging/build-update.sh" --tree "$work/tree" --version ../1 --secret-key "$work/k.key" \
  --url-base http://x/ --out "$work/o3" 2>/dev/null
echo ok
