#!/bin/bash
# What a salvage costs against a conversion, in the same run: a PC-form file
# of 256 double-precision variables (1 GiB by default) is converted to the
# Macintosh form whole, and, with ten 512-byte sectors lost at places spread
# through it, salvaged into the Macintosh form (one pass: framing checked,
# cases located again after each gap). Prints the seconds of each, the
# ratio, and the salvage's counts.
#
#   bench/salvage_bench.sh [VTBTOOL] [BYTES]
# VTBTOOL defaults to build/default/vtbtool; the work directory is made in
# $TMPDIR (or /tmp) and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
bytes=${2:-1073741824}
work=$(mktemp -d "${TMPDIR:-/tmp}/salvage_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

names=$(/usr/bin/python3 -c 'print(",".join("V%d" % i for i in range(1, 257)))')
/usr/bin/python3 "$here/tests/e2e/system_file.py" mac "$work/MAC.VTB" --names "$names" --size "$bytes"
"$vtbtool" convert -q -o "$work/pc" "$work/MAC.VTB"
mv "$work/pc/MAC.VTB" "$work/BIG.VTB"
rm -f "$work/MAC.VTB"
# Ten sectors lost, spread through the cases.
/usr/bin/python3 - "$work/BIG.VTB" "$work/LOST.VTB" <<'PY'
import sys
source, target = sys.argv[1], sys.argv[2]
size = __import__("os").path.getsize(source)
cuts = [size * (k + 1) // 11 // 512 * 512 for k in range(10)]
with open(source, "rb") as fin, open(target, "wb") as fout:
    at = 0
    for cut in cuts + [size]:
        while at < cut:
            chunk = fin.read(min(1 << 22, cut - at))
            fout.write(chunk)
            at += len(chunk)
        if cut < size:
            fin.read(512)
            at += 512
PY
cat "$work/BIG.VTB" "$work/LOST.VTB" >/dev/null  # in the page cache for every run alike

# The better of two runs, in wall-clock seconds.
seconds() {
  local start end best=
  for _ in 1 2; do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf 'file: %s bytes (PC form, 256 doubles a case), 10 sectors lost; load %s\n' \
  "$(stat -c %s "$work/BIG.VTB")" "$(cut -d' ' -f1-3 /proc/loadavg)"
convert=$(seconds "$vtbtool" convert -q --force -o "$work/out" "$work/BIG.VTB")
printf '%-36s %7.2f s\n' "convert of the intact file" "$convert"
salvage=$(seconds "$vtbtool" salvage -q --to mac -o "$work/out" "$work/LOST.VTB")
printf '%-36s %7.2f s  %5.2fx convert\n' "salvage of the damaged file" "$salvage" "$(echo "$salvage / $convert" | bc -l)"
same=$(seconds "$vtbtool" salvage -q -o "$work/out" "$work/LOST.VTB")
printf '%-36s %7.2f s  %5.2fx convert\n' "salvage, kept in PC form" "$same" "$(echo "$same / $convert" | bc -l)"
rm -rf "$work/out"
"$vtbtool" salvage --to mac -o "$work/out" "$work/LOST.VTB" 2>&1 | tail -1
