# A large translation through the real program in a real terminal (tmux),
# against the same translation on the scripted console: what the terminal's
# refreshing costs. Run by hand:
#   bash bench/terminal_bench.sh build/default/tramo [MIB]
# MIB (default 1024) is the size of the Macintosh-form source, 256
# double-precision variables a case.
source "$(dirname "$0")/../tests/e2e/lib.sh"
MIB=${2:-1024}
BENCH="$(dirname "$TRAMO")/tramo_bench"
FIXTURE="$(dirname "$0")/../tests/e2e/system_file.py"

names=$(python3 -c 'print(",".join(f"V{i}" for i in range(1, 257)))')
python3 "$FIXTURE" mac "$DRIVE_C/WIDE.VTB" --precision 2 --names "$names" --size $((MIB * 1024 * 1024))
bytes=$(stat -c %s "$DRIVE_C/WIDE.VTB")
sync

start_tramo
wait_for "Enter choice:"
open_transfer 1 "" "WIDE.VTB"
start=$(date +%s.%N)
send Space
wait_for "DONE!" 600
end=$(date +%s.%N)
terminal=$(echo "$end - $start" | bc -l)
send Space
wait_for "Enter choice:"
send 9
wait_for "EXIT="
rm -f "$DRIVE_C/XFERFILE/WIDE.VTB" "$DRIVE_C/WIDE.VTB"

driver=$("$BENCH" --only wide --wide-mib "$MIB" --dir "$E2E_DIR/bench" | awk '/full session driver/ {print $4; exit}')
printf 'terminal (tmux) session: %.3f s for %d bytes (%.1f MB/s)\n' "$terminal" "$bytes" "$(echo "$bytes / $terminal / 1000000" | bc -l)"
printf 'scripted-console session: %.3f s\n' "$driver"
printf 'ratio: %.2f\n' "$(echo "$terminal / $driver" | bc -l)"
