# The order in which tramo syncs and names its outputs, seen through the
# library the tests preload (tests/support/preload/output_syncs.cpp) and checked by
# check_output_syncs.py: each output synced before it gets its name, its
# directory synced after, the directory tramo makes for them (\XFERFILE)
# recorded in its parent before the first output is done; into a new
# directory and over the outputs already there. Then an old output that
# another program removes between tramo's last look at the name and its
# check of access to it: the name is free, the file is written, no error shows.
source "$(dirname "$0")/lib.sh"
[ -n "${E2E_SYNC_LIBRARY:-}" ] || fail "E2E_SYNC_LIBRARY names no library to watch tramo with (ctest sets it)"
check=$(dirname "$0")/../support/preload/check_output_syncs.py

system_file mac "$DRIVE_C/ALPHA.VTB" --cases 25
system_file mac "$DRIVE_C/BETA.VTB" --precision 2 --cases 300 --seed 2
mkdir "$E2E_DIR/vtbtool"
(cd "$DRIVE_C" && "$VTBTOOL" convert --to pc -o "$E2E_DIR/vtbtool" ALPHA.VTB BETA.VTB >/dev/null)
outputs=("$DRIVE_C/XFERFILE/ALPHA.VTB" "$DRIVE_C/XFERFILE/BETA.VTB")

# transfer_and_check WHAT [--made DIRECTORY]: Macintosh to PC into
# \XFERFILE; the outputs are vtbtool's and were synced and named in order.
transfer_and_check() {
  rm -f "$TRAMO_SYNC_LOG"
  open_transfer 1 "" ""
  send Space
  wait_for "DONE!"
  send Space
  wait_for_menu
  for output in "${outputs[@]}"; do
    cmp "$E2E_DIR/vtbtool/$(basename "$output")" "$output" || fail "$1: $output is not vtbtool's output"
  done
  /usr/bin/python3 "$check" "$TRAMO_SYNC_LOG" "${outputs[@]}" "${@:2}" || fail "$1: out of order (above)"
}

TRAMO_SYNC_LOG=$E2E_DIR/syncs
start_tramo
wait_for_menu
transfer_and_check "into a new directory" --made "$DRIVE_C/XFERFILE"
transfer_and_check "over the old outputs"
send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
stop_session
unset TRAMO_SYNC_LOG

echo old >"$DRIVE_C/XFERFILE/ALPHA.VTB"
# (tramo looks at the old file once before it translates, once before the
# name is given: it goes at the second look)
TRAMO_VANISH_AT_ACCESS=$DRIVE_C/XFERFILE/ALPHA.VTB
TRAMO_VANISH_AT_CHECK=2
TRAMO_SYNC_LOG=$E2E_DIR/vanished
SESSION=vanishing
start_tramo
wait_for_menu
open_transfer 1 "" ""
send Space
wait_for "DONE!"
screen | grep -q "Error code" && fail "an old output gone while checked should leave a free name, not an error"
send Space
wait_for_menu
grep -q "^vanish [0-9]* 0 " "$TRAMO_SYNC_LOG" || fail "the old ALPHA.VTB was not removed at tramo's second look"
cmp "$E2E_DIR/vtbtool/ALPHA.VTB" "$DRIVE_C/XFERFILE/ALPHA.VTB" || fail "ALPHA.VTB should be written in the free name"
send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
echo PASS
