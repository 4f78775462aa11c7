#!/bin/bash
# vtbtool convert --jobs 4 against --jobs 1 on many small files: 2,000 copies
# of the Macintosh example file, converted into a fresh directory each run,
# where each output is synced and named and its directory synced. Prints the
# medians of ROUNDS (default 3) interleaved rounds, the speed-up and the
# load average before and after.
#
#   bench/jobs_bench.sh [VTBTOOL] [FILES] [DIR]
# VTBTOOL defaults to build/default/vtbtool; the work directory is made in
# DIR (default: $TMPDIR or /tmp, a real disk, where the syncs cost what they
# cost) and removed at the end.
case "${1:-}" in -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vtbtool=${1:-$here/build/default/vtbtool}
files=${2:-2000}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/jobs_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/in"
for ((i = 0; i < files; i++)); do cp "$here/examples/MACDOUBL.VTB" "$work/in/F$i.VTB"; done
sync

# One run's wall-clock seconds, into a fresh output directory.
once() {
  local start end
  rm -rf "$work/out"
  sync
  start=$(date +%s.%N)
  (cd "$work/in" && "$@" >/dev/null)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(((${#} + 1) / 2))p"; }

printf '%s files of %s bytes in %s, %s cores, %s\n' "$files" "$(stat -c %s "$here/examples/MACDOUBL.VTB")" \
  "$(df --output=fstype "$work" | tail -1)" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
# Interleaved rounds: each round runs every job count once, so that a
# change in the machine's load falls on all alike; the medians are printed.
declare -A times
inputs=$(cd "$work/in" && ls)
for ((r = 0; r < ${ROUNDS:-3}; r++)); do
  for jobs in 1 4 0; do
    # shellcheck disable=SC2086
    times[$jobs]="${times[$jobs]:-} $(once "$vtbtool" convert -q --jobs "$jobs" -o "$work/out" $inputs)"
  done
done
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
one=$(median ${times[1]})
for jobs in 1 4 0; do
  # shellcheck disable=SC2086
  t=$(median ${times[$jobs]})
  printf 'convert --jobs %-2s %6.2f s  %5.2f x --jobs 1\n' "$jobs" "$t" "$(echo "$one / $t" | bc -l)"
done
