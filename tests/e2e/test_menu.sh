# The main menu on a real terminal: drawn exactly, keys decoded and typed
# ahead, the operation notes and back, and choice 9 ending with "Finished."
# left on the screen and the terminal given back as it was.
source "$(dirname "$0")/lib.sh"

start_tramo
wait_for_menu
expect_text_at 10 5 "TRAMO V. 3.02"
expect_text_at 2 2 "╔"
expect_text_at 78 23 "╝"
expect_cursor 24 17 1
alternate_screen_on || fail "tramo should draw on the alternate screen"

# Keys the menu ignores, then a choice typed ahead: a lone Esc (taken
# before Enter comes, or the two would be Alt+Enter), Up as 0 and 72.
send_taken x Escape
send Enter Up 5
wait_for "Press any key to continue..."
expect_text_at 4 4 "MAC <---> PC File Translation Program Operation Notes"
expect_text_at 4 11 "    Commented files  (up to    20 comment records)"
expect_text_at 4 14 "    Up to 500 files in one transfer"
expect_text_at 2 24 "╚"
expect_cursor 32 22 1

# F1 (0 and 59) leaves the notes; the menu ignores the scan code it left
# behind and is drawn whole again over the notes.
send F1
wait_for "Enter choice:"
expect_screen "$E2E_DIR/menu.txt"

# Two keys typed together: the second stays queued for the menu.
send 5
wait_for "Press any key to continue..."
send a 9
wait_for "EXIT="

# Once tramo has ended, its last screen stays in view, the shell's output
# follows it, and the terminal is given back as it was.
expect_text_at 10 17 "Enter choice: 9"
expect_text_at 2 2 "╔"
[ "$(row 24)" = "Finished." ] || fail "row 24 should be \"Finished.\""
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
alternate_screen_on && fail "the alternate screen should be left"
[ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "the cursor should be visible"
echo PASS
