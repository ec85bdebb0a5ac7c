#!/usr/bin/env bash
# The install-tree script makes the layout updates expect and moves `current` along on each run.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for v in 0.32.0 0.33.0; do
  printf '#!/bin/sh\necho %s\n' "$v" > "$work/prog-$v" && chmod 755 "$work/prog-$v"
done
out=$("$root_dir/packaging/make-install-tree.sh" --program "$work/prog-0.32.0" --version 0.32.0 --root "$work/root")
[[ $out == "$work/root/current/bin/kivora" ]]
[[ $("$out") == 0.32.0 ]]
[[ $(readlink "$work/root/current") == versions/0.32.0 ]]
"$root_dir/packaging/make-install-tree.sh" --program "$work/prog-0.33.0" --version 0.33.0 --root "$work/root" >/dev/null
[[ $("$work/root/current/bin/kivora") == 0.33.0 ]]
[[ $("$work/root/versions/0.32.0/bin/kivora") == 0.32.0 ]]
[[ $(stat -c %a "$work/root") == 700 ]]
[[ -z $(find "$work/root" -name '.incoming-*' -o -name '.old-*' -o -name '.current-new') ]]
! "$root_dir/packaging/make-install-tree.sh" --program "$work/prog-0.33.0" --version ../x --root "$work/root" 2>/dev/null
echo ok
