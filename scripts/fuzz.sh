#!/usr/bin/env bash
# Builds the fuzz targets with clang + libFuzzer (and ASan/UBSan) in build-fuzz/ and runs each for
# FUZZ_SECONDS (default 60) from its stored corpus. Inputs that reach new code are merged back into
# tests/fuzz/corpus/<target>/ (commit them); crashes land in build-fuzz/crashes/ and fail the run.
# FUZZ_TARGETS="links url" limits the run to some targets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
read -r -a targets <<<"${FUZZ_TARGETS:-links url manifest minisign settings_file}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIVORA_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/crashes
failed=0
for t in "${targets[@]}"; do
  stored=tests/fuzz/corpus/$t
  work=build-fuzz/corpus/$t
  mkdir -p "$stored" "$work"
  echo "== fuzz_$t for ${seconds}s"
  if ! build-fuzz/fuzz_$t -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/$t- "$work" "$stored" >build-fuzz/$t.log 2>&1; then
    failed=1
    echo "fuzz_$t found a fault; see build-fuzz/$t.log and build-fuzz/crashes/"
  fi
  tail -n 12 build-fuzz/$t.log | grep -E '^(stat::|#[0-9]+ +DONE|==[0-9]+==ERROR)' || true
  # Only what adds coverage goes back into the stored corpus.
  before=$(find "$stored" -type f | wc -l)
  build-fuzz/fuzz_$t -merge=1 -max_len=65536 "$stored" "$work" >>build-fuzz/$t.log 2>&1 || true
  echo "   stored corpus: $before -> $(find "$stored" -type f | wc -l) inputs"
done
exit $failed
