# The terminal during a transfer: Ctrl-S and Ctrl-Q are keys like any other
# (flow control is off, so the screen never freezes); a stop and continue
# from outside repaints the screen; and a file-size limit makes the write
# fail like a full disk (fatal error screen, exit 1), not kill the program.
source "$(dirname "$0")/lib.sh"

# 400 MB of one-variable cases: the translation is held at its writes
# (hold_at_next_write) while the keys arrive, so it is still under way
# however fast the machine is.
system_file mac "$DRIVE_C/BIG.VTB" --names X --size 400000000
system_file mac "$DRIVE_C/SMALL.VTB" --names X,Y --size 4000000

start_tramo
wait_for_menu
open_transfer 1 "" BIG
# Ctrl-S arrives while tramo is held at a write of the translation; the
# loop's next look at the keyboard finds it and asks whether to stop.
hold_at_next_write
send Space
wait_held
send C-s
resume_tramo
wait_for "Stop? (Y/N):" 20
first=$(shown_case_number)
# N goes on; the Ctrl-Q typed while it is held at a later write stops the
# loop again, cases later.
hold_at_next_write
send n
wait_held
send C-q
resume_tramo
wait_until 20 "Ctrl-Q asks again, cases later" \
  eval '[ "$(shown_case_number)" != "$first" ] && screen | grep -qF "Stop? (Y/N):"'
send y s
wait_for "DONE!"
send Space
wait_for_menu

# Stopped and continued from outside while text is written over the screen:
# the screen is drawn whole again.
pause_tramo
printf 'TEXT OF ANOTHER PROGRAM\r\n' >"$(tmux_ display-message -p -t "$SESSION" '#{pane_tty}')"
wait_for "TEXT OF ANOTHER PROGRAM"
resume_tramo
wait_until 5 "the menu is drawn again" eval '! screen | grep -q "TEXT OF ANOTHER PROGRAM"'
expect_screen "$E2E_DIR/menu.txt"
send 9
wait_for "EXIT="
stop_session

# A file-size limit of 1 MiB: the write that passes it fails with EFBIG.
tmux_ kill-server 2>/dev/null || true
(
  ulimit -f 1024  # the tmux server started here, and tramo in it, inherit it
  start_tramo
)
wait_for_menu
open_transfer 1 '\LIMITED' SMALL
send Space
wait_for "STOP - Program terminated." 20
expect_text_at 5 3 "An error has occured."
wait_for "EXIT="
[ "$(screen | grep -o 'EXIT=.*')" = "EXIT=1 TTY=same" ] || fail "the failed write should end with status 1"
size=$(stat -c %s "$DRIVE_C/LIMITED/SMALL.VTB")
((size <= 1024 * 1024)) || fail "the destination went past the limit: $size bytes"
echo PASS
