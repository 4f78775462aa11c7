# A terminal smaller than 80x25 shows a plain message instead of a cut-down
# screen, keys typed meanwhile are dropped, and once the terminal is large
# enough again the whole screen is drawn at its top-left.
source "$(dirname "$0")/lib.sh"


# expect_message SIZE: the message, in whatever lines it wraps to, and no
# piece of the screen.
expect_message() {
  local shown
  wait_for "TRAMO needs a terminal"
  wait_for "this one is $1"
  shown=$(screen | tr '\n' ' ' | tr -s ' ')
  [ "$shown" = "TRAMO needs a terminal of at least 80 columns by 25 rows (this one is $1). Enlarge it, or press Ctrl-C to quit. " ] ||
    fail "the message should stand alone, found \"$shown\""
}

# Shrinking while the menu waits, then growing back.
start_tramo
wait_for_menu
resize 60 20
expect_message 60x20
resize 79 25
expect_message 79x25
send_taken 9 # unseen, so dropped
resize 80 25
wait_for_menu
# Keys are taken in order: the operation notes show only if the 9 was
# dropped.
send 5
wait_for "Press any key to continue..."
screen | grep -q "EXIT=" && fail "the 9 typed while the terminal was too small should have been dropped"
send Enter
wait_for_menu
send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
stop_session

# Starting too small, then growing beyond 80x25: the screen sits at the
# top-left and the rest stays blank.
start_tramo 60 20
expect_message 60x20
resize 100 30
wait_for_menu
while IFS= read -r line; do
  [ -z "${line:80}" ] || fail "nothing should be drawn right of column 80"
done < <(screen)
[ -z "$(screen | sed -n '26,$p' | tr -d ' \n')" ] || fail "nothing should be drawn below row 25"
expect_cursor 24 17 1
send 9
wait_for "EXIT="
echo PASS
