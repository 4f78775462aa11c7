#!/bin/bash
# What syncing every output costs: `vtbtool convert` of 2,000 small files
# into a directory on a real disk, by a vtbtool built from another commit
# (BEFORE, by default main at 00208af, whose outputs were synced the same
# way but locked and named differently) and by this build's (AFTER). Each
# run is repeated and the best and median seconds printed, with the cost
# per file. The old build is made from `git archive` in a temporary
# directory, so the worktree stays as it is.
#
#   bench/publication_bench.sh [BEFORE-COMMIT] [AFTER-VTBTOOL] [DIRECTORY] [FILES]
# DIRECTORY (default: $TMPDIR or /tmp) is where the files are written: name
# a directory on the disk you care about; tmpfs syncs cost nothing.
case "${1:-}" in -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-00208af}
after=${2:-$here/build/default/vtbtool}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/publication_bench.XXXXXX")
files=${4:-2000}
trap 'rm -rf "$work"' EXIT

echo "building vtbtool at $before in $work/old ..."
mkdir -p "$work/old/src"
git -C "$here" archive "$before" | tar -x -C "$work/old/src"
cmake -S "$work/old/src" -B "$work/old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTRAMO_PYTHON=OFF >/dev/null
cmake --build "$work/old/build" --target vtbtool >/dev/null

mkdir -p "$work/in"
for i in $(seq -w 1 "$files"); do cp "$here/examples/MACDOUBL.VTB" "$work/in/F$i.VTB"; done
sync

runs=3
# Prints "best median" seconds of `vtbtool convert -q -o out *.VTB`.
measure() {
  local times=()
  for _ in $(seq $runs); do
    rm -rf "$work/in/out"
    sync
    local start end
    start=$(date +%s.%N)
    (cd "$work/in" && timeout 600 "$1" convert -q -o out ./*.VTB)
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[1], t[int((NR + 1) / 2)] }'
}

df -T "$work" | awk 'NR == 2 { print "file system: " $2 " on " $1 }'
read -r oldBest oldMedian < <(measure "$work/old/build/vtbtool")
read -r newBest newMedian < <(measure "$after")
printf '%-28s %8s %8s %12s\n' "vtbtool convert, $files files" best median "per file"
printf '%-28s %7.3fs %7.3fs %10.2fms\n' "before ($before)" "$oldBest" "$oldMedian" "$(echo "$oldMedian * 1000 / $files" | bc -l)"
printf '%-28s %7.3fs %7.3fs %10.2fms\n' "after" "$newBest" "$newMedian" "$(echo "$newMedian * 1000 / $files" | bc -l)"
printf 'after / before (medians): %.2f\n' "$(echo "$newMedian / $oldMedian" | bc -l)"
