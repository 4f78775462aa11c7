# A large translation through the real program in a real terminal (tmux),
# against the same translation on the scripted console and a plain `cat` of
# the source: what the terminal's refreshing and key checks cost. Run by hand:
#   bash bench/terminal_bench.sh build/default/tramo [MIB] [wide|narrow]
# MIB (default 1024) is the size of the Macintosh-form source: 256
# double-precision variables a case (wide, the default) or one
# single-precision variable (narrow).
case "${1:-}" in -h | --help) sed -n '1,/^source/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
source "$(dirname "$0")/../tests/e2e/lib.sh"
MIB=${2:-1024}
SHAPE=${3:-wide}
BENCH="$(dirname "$TRAMO")/tramo_bench"
FIXTURE="$(dirname "$0")/../tests/e2e/system_file.py"

if [ "$SHAPE" = narrow ]; then
  python3 "$FIXTURE" mac "$DRIVE_C/SRC.VTB" --precision 1 --names X --size $((MIB * 1024 * 1024))
  scripted=(--only narrow --narrow-cases $((MIB * 1024 * 1024 / 4)))
else
  names=$(python3 -c 'print(",".join(f"V{i}" for i in range(1, 257)))')
  python3 "$FIXTURE" mac "$DRIVE_C/SRC.VTB" --precision 2 --names "$names" --size $((MIB * 1024 * 1024))
  scripted=(--only wide --wide-mib "$MIB")
fi
bytes=$(stat -c %s "$DRIVE_C/SRC.VTB")
sync

start=$(date +%s.%N)
cat "$DRIVE_C/SRC.VTB" >"$DRIVE_C/COPY.VTB"
end=$(date +%s.%N)
copied=$(echo "$end - $start" | bc -l)
rm -f "$DRIVE_C/COPY.VTB"
sync

start_tramo
wait_for "Enter choice:"
open_transfer 1 "" "SRC.VTB"
start=$(date +%s.%N)
send Space
wait_for "DONE!" 600
end=$(date +%s.%N)
terminal=$(echo "$end - $start" | bc -l)
send Space
wait_for "Enter choice:"
send 9
wait_for "EXIT="
rm -f "$DRIVE_C/XFERFILE/SRC.VTB" "$DRIVE_C/SRC.VTB"

driver=$("$BENCH" "${scripted[@]}" --repeat 1 --dir "$E2E_DIR/bench" | awk '/full session driver/ {print $4; exit}')
printf 'cat of the source: %.3f s\n' "$copied"
printf 'terminal (tmux) session: %.3f s for %d bytes (%.1f MB/s), %.2fx cat\n' "$terminal" "$bytes" \
  "$(echo "$bytes / $terminal / 1000000" | bc -l)" "$(echo "$terminal / $copied" | bc -l)"
printf 'scripted-console session: %.3f s\n' "$driver"
printf 'ratio: %.2f\n' "$(echo "$terminal / $driver" | bc -l)"
