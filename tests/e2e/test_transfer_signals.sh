# Ending signals in the middle of a long translation: tramo ends at once with
# 128 + the signal's number, gives the terminal back as it was, and leaves a
# destination that holds a valid header and whole cases only (no trailer:
# the file was not finished), every one of them the case it should be.
source "$(dirname "$0")/lib.sh"

# 300 MB of one-variable cases: some 75 million of them, far more than the
# data loop gets through in the moments the test lets it run.
system_file mac "$DRIVE_C/BIG.VTB" --names X --size 300000000
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$DRIVE_C/BIG.VTB" >/dev/null &
converting=$!
E2E_BACKGROUND+=("$converting")
full="$E2E_DIR/pc/BIG.VTB"
destination="$DRIVE_C/XFERFILE/BIG.VTB"

# how the signal is sent | expected status
# wait_for_cases_on_disk: waits until the data loop has written its first
# buffer of cases. It looks at the destination's size without pausing: the
# loop can get through the whole file in the time two looks at the screen
# take.
wait_for_cases_on_disk() {
  local deadline=$((SECONDS + 20)) size
  until size=$(stat -c %s "$destination" 2>/dev/null) && ((size > 1048576)); do
    ((SECONDS < deadline)) || fail "timed out waiting for cases in $destination"
  done
}

cases=(
  "kill -TERM|143"
  "kill -HUP|129"
  "keys C-c|130"
)

for entry in "${cases[@]}"; do
  how=${entry%|*} expected=${entry#*|}
  rm -rf "$DRIVE_C/XFERFILE"
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  open_transfer 1 "" BIG
  expect_row 15 "$(validity_row BIG.VTB TRUE)"
  send Space
  wait_for_cases_on_disk
  # The signal comes while tramo is paused in the middle of the data loop,
  # so that the loop cannot have ended by itself first, however fast it is.
  pause_tramo
  seen=$(shown_case_number)
  case $how in
    kill*) ${how} "$pid" ;;
    keys*) send "${how#keys }" ;;
  esac
  resume_tramo
  wait_for "EXIT=" 5
  ended=$(screen | grep "EXIT=")
  [ "$ended" = "EXIT=$expected TTY=same" ] || fail "$how: expected \"EXIT=$expected TTY=same\", found \"$ended\""
  alternate_screen_on && fail "$how: the alternate screen should be left"
  [ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "$how: the cursor should be visible"
  # The signal is seen between cases, after the case shown last was written:
  # the progress screen that stays in view names the last case on the disk.
  # After a hangup nothing is printed, and only the case seen before the
  # signal bounds what is on the disk.
  last=
  if [ "$how" != "kill -HUP" ]; then
    expect_text_at 4 4 "FILES TO DO:  1"
    expect_text_at 23 9 "Reading: BIG.VTB"
    expect_text_at 23 12 "Case Number:"
    expect_text_at 2 23 "╚"
    last=$(shown_case_number)
  fi

  if [ -n "$converting" ]; then
    wait "$converting" || fail "vtbtool could not convert BIG.VTB"
    converting=
  fi
  [ "$(ls "$DRIVE_C/XFERFILE")" = BIG.VTB ] || fail "$how: XFERFILE should hold BIG.VTB only: $(ls -A "$DRIVE_C/XFERFILE")"
  read -r header record < <(header_and_record "$full")
  size=$(stat -c %s "$destination")
  ((size < $(stat -c %s "$full"))) || fail "$how: the translation should have been cut short by the signal"
  (((size - header) % record == 0)) ||
    fail "$how: $size bytes is not a header of $header bytes and whole cases of $record bytes"
  written=$(((size - header) / record))
  if [ -n "$last" ]; then
    ((written == last)) || fail "$how: $written cases on the disk, but case $last was the last one shown"
  else
    ((written >= seen - 1)) || fail "$how: $written cases on the disk, but case $seen was shown"
  fi
  expect_cases "$destination" "$full" "$written" without
  stop_session
done
echo PASS
