#!/bin/bash
# What a Stata, SPSS or SAS transport export costs against a conversion of
# the same file, in the same run: a Macintosh-form file of 256
# double-precision variables (1 GiB by default), converted once and
# exported to each format, each writing a real file beside it. Prints the
# seconds of each (the better of two runs), the output's size and the ratio
# to the conversion. .por and .zsav, which ReadStat writes far more slowly,
# are timed on a part of the cases (--limit) and scaled to the whole file.
#
#   bench/stat_export_bench.sh [VTBTOOL] [BYTES]
# VTBTOOL defaults to build/default/vtbtool; the work directory is made in
# $TMPDIR (or /tmp) and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
bytes=${2:-1073741824}
work=$(mktemp -d "${TMPDIR:-/tmp}/stat_export_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

names=$(python3 -c 'print(",".join("V%d" % i for i in range(1, 257)))')
python3 "$here/tests/e2e/system_file.py" mac "$work/BIG.VTB" --precision 2 --names "$names" --size "$bytes"
cat "$work/BIG.VTB" >/dev/null  # in the page cache for every run alike

seconds() {
  local start end best= t
  for _ in 1 2; do
    rm -rf "$work/out" "$work"/BIG.{dta,sav,zsav,por,xpt}
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf 'file: %s bytes, 256 doubles a case\n' "$(stat -c %s "$work/BIG.VTB")"
convert=$(seconds "$vtbtool" convert -q --force -o "$work/out" "$work/BIG.VTB")
printf '%-6s %8.2f s\n' "convert" "$convert"
read -r _ header record < <(python3 "$here/tests/e2e/system_file.py" layout "$work/BIG.VTB")
cases=$(( ($(stat -c %s "$work/BIG.VTB") - header) / record ))
for format in dta sav xpt por zsav; do
  part=1
  case $format in por) part=16 ;; zsav) part=64 ;; esac
  limit=$((cases / part))
  t=$(seconds "$vtbtool" export -q --force --format "$format" --limit "$limit" -o "$work/BIG.$format" "$work/BIG.VTB")
  "$vtbtool" export -q --force --format "$format" --limit "$limit" -o "$work/BIG.$format" "$work/BIG.VTB"
  t=$(echo "$t * $part" | bc -l)
  size=$(( $(stat -c %s "$work/BIG.$format") * part ))
  note=""
  [ "$part" = 1 ] || note="  (1/$part of the cases, scaled)"
  printf '%-6s %8.2f s  %6.1fx convert  %12s bytes%s\n' ".$format" "$t" "$(echo "$t / $convert" | bc -l)" "$size" "$note"
  rm -f "$work/BIG.$format"
done
