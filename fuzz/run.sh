#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz, writes a fresh seed
# corpus and runs each target (header reading, case translation, whole-file
# translation with vtbtool) for SECONDS seconds (default 60). Exits non-zero
# when a target finds a crash, a hang or a broken property; the failing
# input is left in build/fuzz/artifacts/TARGET/.
#
#   fuzz/run.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRAMO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fuzz_header fuzz_cases fuzz_translate fuzz_seeds

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"

status=0
for target in fuzz_header fuzz_cases fuzz_translate; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "== $target for $seconds s"
  # No input takes more than milliseconds; one that runs for 30 s is a hang.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds/$target"; then
    echo "== $target found a failure; see $artifacts" >&2
    status=1
  fi
done
exit $status
