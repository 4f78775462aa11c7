#!/bin/bash
# What a Stata, SPSS or SAS transport export costs against a conversion of
# the same file, in the same run: a Macintosh-form file of 256
# double-precision variables (1 GiB by default), converted once and
# exported to each format, each writing a real file beside it. Prints the
# seconds of each (the better of two runs), its peak memory (the largest
# resident set of the two), the output's size and the ratio to the
# conversion. .por and .zsav, which ReadStat writes far more slowly, are
# timed on a part of the cases (--limit) and scaled to the whole file,
# unless FULL=1: then every export writes the whole file, and the peak
# memory is that of the whole file.
#
#   [FULL=1] [FORMATS="zsav por xpt"] [BEFORE=OTHER_VTBTOOL] bench/stat_export_bench.sh [VTBTOOL] [BYTES]
# VTBTOOL defaults to build/default/vtbtool; BEFORE names a second build
# (an earlier commit's) measured beside it in the same run, on the same
# file. The work directory is made in $TMPDIR (or /tmp) and removed at
# the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
bytes=${2:-1073741824}
formats=${FORMATS:-dta sav xpt por zsav}
work=$(mktemp -d "${TMPDIR:-/tmp}/stat_export_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

names=$(python3 -c 'print(",".join("V%d" % i for i in range(1, 257)))')
python3 "$here/tests/e2e/system_file.py" mac "$work/BIG.VTB" --precision 2 --names "$names" --size "$bytes"
cat "$work/BIG.VTB" >/dev/null  # in the page cache for every run alike

# Runs the command twice; sets best (seconds) and peak (KiB of the largest
# resident set).
measure() {
  best= peak=0
  local t rss
  for _ in 1 2; do
    rm -rf "$work/out" "$work"/BIG.{dta,sav,zsav,por,xpt}
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
    read -r t rss <"$work/time"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    if ((rss > peak)); then peak=$rss; fi
  done
}

printf 'file: %s bytes, 256 doubles a case; load %s\n' "$(stat -c %s "$work/BIG.VTB")" "$(cut -d' ' -f1-3 /proc/loadavg)"
measure "$vtbtool" convert -q --force -o "$work/out" "$work/BIG.VTB"
convert=$best
printf '%-14s %8.2f s  %8.1f MiB\n' "convert" "$convert" "$(echo "$peak / 1024" | bc -l)"
read -r _ header record < <(python3 "$here/tests/e2e/system_file.py" layout "$work/BIG.VTB")
cases=$(( ($(stat -c %s "$work/BIG.VTB") - header) / record ))
for format in $formats; do
  part=1
  if [ "${FULL:-0}" != 1 ]; then
    case $format in por) part=16 ;; zsav) part=64 ;; esac
  fi
  limit=$((cases / part))
  for build in after before; do
    tool=$vtbtool
    if [ $build = before ]; then
      [ -n "${BEFORE:-}" ] || continue
      tool=$BEFORE
    fi
    measure "$tool" export -q --force --format "$format" --limit "$limit" -o "$work/BIG.$format" "$work/BIG.VTB"
    "$tool" export -q --force --format "$format" --limit "$limit" -o "$work/BIG.$format" "$work/BIG.VTB"
    t=$(echo "$best * $part" | bc -l)
    size=$(( $(stat -c %s "$work/BIG.$format") * part ))
    note=""
    [ "$part" = 1 ] || note="  (1/$part of the cases, scaled)"
    label=".$format"
    if [ -n "${BEFORE:-}" ]; then label=".$format $build"; fi
    printf '%-14s %8.2f s  %8.1f MiB  %6.1fx convert  %12s bytes%s\n' "$label" "$t" "$(echo "$peak / 1024" | bc -l)" \
      "$(echo "$t / $convert" | bc -l)" "$size" "$note"
    rm -f "$work/BIG.$format"
  done
done
