#!/bin/bash
# Export and convert against their floors, in interleaved rounds of one run:
# a Macintosh-form file of 256 double-precision variables (512 MiB by
# default) is converted to PC form and back (and one of as many singles
# both ways), and exported as CSV on one thread and on the
# default threads (one per core it may use), each into a real file; the floors are a
# synced copy (cat, then a sync of the copy and of its directory) of a file
# the size of each output, and bench/floor's formatting of the same doubles
# into a buffer on one thread. Each round runs every command once, in the
# same order, so that a change in the machine's load falls on all alike;
# the medians of the rounds are printed with their ratios, with the load
# average before and after and the file system written to.
#
#   [ROUNDS=3] [CORES=8-14] [BEFORE=OTHER_VTBTOOL] bench/export_bench.sh [VTBTOOL] [BYTES] [DIR]
# VTBTOOL defaults to build/default/vtbtool (its format_floor beside it);
# BEFORE names a second build measured in the same rounds; CORES pins
# the benchmark and every command it runs to the cores named (taskset). DIR (default $TMPDIR or /tmp) is where
# the work directory is made and removed at the end: name a directory on
# the disk whose figures you want (tmpfs syncs cost nothing).
case "${1:-}" in -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
bytes=${2:-536870912}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/export_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
rounds=${ROUNDS:-3}
floor=$(dirname "$vtbtool")/format_floor
# Pinned here, every command and the copies alike inherit the cores.
[ -z "${CORES:-}" ] || taskset -pc "$CORES" $$ >/dev/null

names=$(python3 -c 'print(",".join("V%d" % i for i in range(1, 257)))')
python3 "$here/tests/e2e/system_file.py" mac "$work/BIG.VTB" --precision 2 --names "$names" --size "$bytes"
cat "$work/BIG.VTB" >/dev/null  # in the page cache for every run alike
mkdir "$work/out"
"$vtbtool" convert -q -o "$work/out" "$work/BIG.VTB"
mv "$work/out/BIG.VTB" "$work/CONVERTED.VTB"
# Convert is measured in four directions: doubles and singles, each way.
python3 "$here/tests/e2e/system_file.py" mac "$work/SINGLE.VTB" --precision 1 --names "$names" --size "$bytes"
"$vtbtool" convert -q -o "$work/out" "$work/SINGLE.VTB"
mv "$work/out/SINGLE.VTB" "$work/SINGLE_PC.VTB"
cat "$work/SINGLE.VTB" "$work/CONVERTED.VTB" "$work/SINGLE_PC.VTB" >/dev/null
"$vtbtool" export -q -o "$work/TABLE.csv" "$work/BIG.VTB"
"$floor" "$work/BIG.VTB" --out "$work/FLOOR.csv" >/dev/null
cmp -s "$work/TABLE.csv" "$work/FLOOR.csv" || { echo "the floor's text is not the table's" >&2; exit 1; }
rm "$work/FLOOR.csv"

# The wall-clock seconds of one run of a command, its outputs removed first.
once() {
  rm -rf "$work/out"/* "$work/copy" "$work/t.csv"
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(((${#} + 1) / 2))p"; }

declare -A times
labels=()
measure() {  # LABEL COMMAND...
  local label=$1
  shift
  [ -n "${times[$label]+set}" ] || labels+=("$label")
  times[$label]="${times[$label]:-} $(once "$@")"
}
synced_copy() { cat "$1" >"$work/copy" && sync "$work/copy" "$work"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
floors=()
for ((r = 0; r < rounds; r++)); do
  measure "synced copy, convert's size" synced_copy "$work/CONVERTED.VTB"
  measure "convert" "$vtbtool" convert -q --force -o "$work/out" "$work/BIG.VTB"
  measure "synced copy, PC to Mac's size" synced_copy "$work/BIG.VTB"
  measure "convert, PC to Mac" "$vtbtool" convert -q --force -o "$work/out" "$work/CONVERTED.VTB"
  measure "synced copy, singles' PC size" synced_copy "$work/SINGLE_PC.VTB"
  measure "convert, singles" "$vtbtool" convert -q --force -o "$work/out" "$work/SINGLE.VTB"
  measure "synced copy, singles' Mac size" synced_copy "$work/SINGLE.VTB"
  measure "convert, singles PC to Mac" "$vtbtool" convert -q --force -o "$work/out" "$work/SINGLE_PC.VTB"
  measure "synced copy, the CSV's size" synced_copy "$work/TABLE.csv"
  measure "export, 1 thread" "$vtbtool" export -q --force --threads 1 -o "$work/t.csv" "$work/BIG.VTB"
  measure "export, default threads" "$vtbtool" export -q --force -o "$work/t.csv" "$work/BIG.VTB"
  if [ -n "${BEFORE:-}" ]; then
    measure "before: convert" "$BEFORE" convert -q --force -o "$work/out" "$work/BIG.VTB"
    measure "before: export, 1 thread" "$BEFORE" export -q --force --threads 1 -o "$work/t.csv" "$work/BIG.VTB"
    measure "before: export, default threads" "$BEFORE" export -q --force -o "$work/t.csv" "$work/BIG.VTB"
  fi
  floors+=("$("$floor" "$work/BIG.VTB" | cut -d' ' -f1)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf 'file: %s bytes, 256 doubles a case; table %s bytes; %s cores; %s\n' "$(stat -c %s "$work/BIG.VTB")" \
  "$(stat -c %s "$work/TABLE.csv")" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'written to %s (%s); %s; medians of %s interleaved rounds\n' "$work" "$(findmnt -no FSTYPE --target "$work" | head -1)" \
  "$([ -n "${CORES:-}" ] && echo "pinned to cores $CORES" || echo "not pinned")" "$rounds"
printf 'load average before: %s, after: %s\n' "$load_before" "$load_after"
declare -A m
for label in "${labels[@]}"; do
  # shellcheck disable=SC2086
  m[$label]=$(median ${times[$label]})
done
m[floor]=$(median "${floors[@]}")
printf '%-34s %7.3f s\n' "formatting floor (1 thread)" "${m[floor]}"
ratio() { printf '%-34s %7.3f s  %5.2fx %s\n' "$1" "${m[$1]}" "$(echo "${m[$1]} / ${m[$2]}" | bc -l)" "$3"; }
for label in "${labels[@]}"; do
  case "$label" in
    *convert) ratio "$label" "synced copy, convert's size" "a synced copy of its output" ;;
    "convert, PC to Mac") ratio "$label" "synced copy, PC to Mac's size" "a synced copy of its output" ;;
    "convert, singles") ratio "$label" "synced copy, singles' PC size" "a synced copy of its output" ;;
    "convert, singles PC to Mac") ratio "$label" "synced copy, singles' Mac size" "a synced copy of its output" ;;
    *"1 thread") ratio "$label" floor "the formatting floor" ;;
    *"default threads") ratio "$label" "synced copy, the CSV's size" "a synced copy of the CSV" ;;
    *) printf '%-34s %7.3f s\n' "$label" "${m[$label]}" ;;
  esac
done
printf '%-34s %5.2fx\n' "export: 1 thread / default threads" \
  "$(echo "${m[export, 1 thread]} / ${m[export, default threads]}" | bc -l)"
