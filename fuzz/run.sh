#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz, writes a fresh seed
# corpus and runs each target (header reading, case translation, whole-file
# translation with vtbtool, the salvager, the key decoder) for SECONDS seconds (default 60). Exits non-zero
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
cmake --build "$build" --target fuzz_header fuzz_cases fuzz_translate fuzz_salvage fuzz_keys fuzz_seeds

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"
# The key decoder starts from a few of the sequences terminals send.
mkdir -p "$seeds/fuzz_keys"
printf '\0\5a\033[1;5Db\033OP\033[3~\033]0;x\a\303\251\033[<0;1;2M\033x' >"$seeds/fuzz_keys/sequences"

status=0
for target in fuzz_header fuzz_cases fuzz_translate fuzz_salvage fuzz_keys; do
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
