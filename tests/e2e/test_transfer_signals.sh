# Ending signals in the middle of a long translation: tramo ends at once with
# 128 + the signal's number, gives the terminal back as it was, and leaves
# the old destination exactly as it was, with no temporary file beside it:
# the user did not ask to keep the cases so far.
source "$(dirname "$0")/lib.sh"

# 300 MB of one-variable cases, held at a write in the middle of the data
# loop (past the header) when the signal comes: the loop cannot have ended by
# itself first, however fast the machine or slow the test.
system_file mac "$DRIVE_C/BIG.VTB" --names X --size 300000000
destination="$DRIVE_C/XFERFILE/BIG.VTB"

# how the signal is sent | expected status | when: while the cases go out,
# or while they go to the disk once all are written
cases=(
  "kill -TERM|143|cases"
  "kill -HUP|129|cases"
  "keys C-c|130|cases"
  "kill -TERM|143|sync"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r how expected moment <<<"$entry"
  rm -rf "$DRIVE_C/XFERFILE"
  mkdir "$DRIVE_C/XFERFILE"
  printf 'THE OLD DESTINATION' >"$destination"
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  open_transfer 1 "" BIG
  expect_row 15 "$(validity_row BIG.VTB TRUE)"
  if [ "$moment" = sync ]; then
    # Every case written, tramo held at its first sync of the new file:
    # the data goes to the disk before tramo looks at the signals the last
    # time, so an end asked for meanwhile still keeps the old file.
    hold_at_next_sync
    send Space
    wait_held
  else
    hold_among_cases "$how"
  fi
  case $how in
    kill*) ${how} "$pid" ;;
    keys*) send "${how#keys }" ;;
  esac
  resume_tramo
  wait_for "EXIT=" 20
  ended=$(screen | grep "EXIT=")
  [ "$ended" = "EXIT=$expected TTY=same" ] || fail "$how: expected \"EXIT=$expected TTY=same\", found \"$ended\""
  alternate_screen_on && fail "$how: the alternate screen should be left"
  [ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "$how: the cursor should be visible"
  # The progress screen stays in view (after a hangup nothing is printed).
  if [ "$how" != "kill -HUP" ]; then
    expect_text_at 4 4 "FILES TO DO:  1"
    expect_text_at 23 9 "Reading: BIG.VTB"
    expect_text_at 23 12 "Case Number:"
    expect_text_at 2 23 "╚"
  fi

  [ "$(ls -A "$DRIVE_C/XFERFILE")" = BIG.VTB ] ||
    fail "$how: XFERFILE should hold BIG.VTB only: $(ls -A "$DRIVE_C/XFERFILE")"
  [ "$(cat "$destination")" = "THE OLD DESTINATION" ] || fail "$how: the old destination should be as it was"
  stop_session
done
echo PASS
