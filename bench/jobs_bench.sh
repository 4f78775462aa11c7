#!/bin/bash
# vtbtool convert --jobs 4 against --jobs 1 on many small files: 2,000 copies
# of the Macintosh example file, converted into a fresh directory each run,
# where each output is synced and named and its directory synced. Prints the
# better wall-clock seconds of two runs of each, and the speed-up.
#
#   bench/jobs_bench.sh [VTBTOOL] [FILES] [DIR]
# VTBTOOL defaults to build/default/vtbtool; the work directory is made in
# DIR (default: $TMPDIR or /tmp, a real disk, where the syncs cost what they
# cost) and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
files=${2:-2000}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/jobs_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/in"
for ((i = 0; i < files; i++)); do cp "$here/examples/MACDOUBL.VTB" "$work/in/F$i.VTB"; done
sync

seconds() {
  local start end best= t
  for _ in 1 2; do
    rm -rf "$work/out"
    sync
    start=$(date +%s.%N)
    (cd "$work/in" && "$@" >/dev/null)
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%s files of %s bytes in %s, %s cores\n' "$files" "$(stat -c %s "$here/examples/MACDOUBL.VTB")" \
  "$(df --output=fstype "$work" | tail -1)" "$(nproc)"
for jobs in 1 4 0; do
  t=$(seconds "$vtbtool" convert -q --jobs "$jobs" -o "$work/out" $(cd "$work/in" && ls))
  [ "$jobs" = 1 ] && one=$t
  printf 'convert --jobs %-2s %6.2f s  %5.2f x --jobs 1\n' "$jobs" "$t" "$(echo "$one / $t" | bc -l)"
done
