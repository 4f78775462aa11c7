#!/bin/bash
# What an export costs against a conversion of the same file, in the same
# run: a Macintosh-form file of 256 double-precision variables (1 GiB by
# default), converted once and exported as CSV on 1, 2 and all cores, each
# writing a real file beside it; then the same export read as a stream
# through a pipe. Prints the seconds of each and the ratio to the conversion.
#
#   bench/export_bench.sh [VTBTOOL] [BYTES]
# VTBTOOL defaults to build/default/vtbtool; the work directory is made in
# $TMPDIR (or /tmp) and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
bytes=${2:-1073741824}
work=$(mktemp -d "${TMPDIR:-/tmp}/export_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

names=$(python3 -c 'print(",".join("V%d" % i for i in range(1, 257)))')
python3 "$here/tests/e2e/system_file.py" mac "$work/BIG.VTB" --names "$names" --size "$bytes"
cat "$work/BIG.VTB" >/dev/null  # in the page cache for every run alike

# Runs the command twice, the outputs of the run before removed first, and
# prints the better wall-clock seconds: a machine shared with other work
# shows its own speed in the better run.
seconds() {
  local start end best=
  for _ in 1 2; do
    rm -rf "$work/out" "$work/BIG.csv" "$work/STREAM.csv" "$work/PIPED.VTB"
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

cores=$(nproc)
printf 'file: %s bytes, 256 doubles a case, %s cores\n' "$(stat -c %s "$work/BIG.VTB")" "$cores"
convert=$(seconds "$vtbtool" convert -q --force -o "$work/out" "$work/BIG.VTB")
printf '%-28s %7.2f s\n' "convert" "$convert"
for threads in 1 2 "$cores"; do
  t=$(seconds "$vtbtool" export -q --force --threads "$threads" -o "$work/BIG.csv" "$work/BIG.VTB")
  printf '%-28s %7.2f s  %5.1fx convert\n' "export, $threads thread(s)" "$t" "$(echo "$t / $convert" | bc -l)"
done
size=$(stat -c %s "$work/BIG.csv")
mv "$work/BIG.csv" "$work/FILE.csv"
stream=$(seconds sh -c "cat '$work/BIG.VTB' | '$vtbtool' export -q --threads $cores - >'$work/STREAM.csv'")
printf '%-28s %7.2f s  %5.1fx convert\n' "export of a pipe, $cores" "$stream" "$(echo "$stream / $convert" | bc -l)"
cmp "$work/FILE.csv" "$work/STREAM.csv" && echo "table: $size bytes, the same from the file and from the pipe"
rm -f "$work/FILE.csv" "$work/STREAM.csv"
"$vtbtool" convert -q -o "$work/out" "$work/BIG.VTB"
mv "$work/out/BIG.VTB" "$work/CONVERTED.VTB"
# A stream to convert is copied into an unnamed file first.
piped=$(seconds sh -c "cat '$work/BIG.VTB' | '$vtbtool' convert -q -o - - >'$work/PIPED.VTB'")
printf '%-28s %7.2f s  %5.1fx convert\n' "convert of a pipe" "$piped" "$(echo "$piped / $convert" | bc -l)"
cmp "$work/CONVERTED.VTB" "$work/PIPED.VTB" && echo "conversion: the same from the file and from the pipe"
