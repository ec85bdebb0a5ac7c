#!/usr/bin/env bash
# kill_loop_test.sh WRITER — kills a process that keeps writing the settings file with SIGKILL at
# random moments, many times; after every kill the file must still be one readable JSON object.
set -euo pipefail
writer=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/app/kivora.json
for round in $(seq 1 25); do
  "$writer" "$file" 2>/dev/null &
  pid=$!
  sleep "0.$((RANDOM % 25 + 5))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  [[ -f $file ]] || continue
  if ! F="$file" node -e '
      const v = JSON.parse(require("fs").readFileSync(process.env.F, "utf8"));
      if (typeof v !== "object" || v === null || Array.isArray(v)) process.exit(1);
      if (typeof v.kv_counter !== "string" || typeof v.kv_blob !== "string") process.exit(1);'; then
    echo "round $round: unreadable settings file" >&2
    exit 1
  fi
  if ls "$dir/app" | grep -q 'unreadable'; then
    echo "round $round: the file was set aside" >&2
    exit 1
  fi
done
[[ -f $file ]] || { echo "nothing was ever written" >&2; exit 1; }
echo "ok: $round rounds"
