# Ending signals in the middle of a long translation: tramo ends at once with
# 128 + the signal's number, gives the terminal back as it was, and leaves
# the old destination exactly as it was, with no temporary file beside it:
# the user did not ask to keep the cases so far.
source "$(dirname "$0")/lib.sh"

# 300 MB of one-variable cases: some 75 million of them, far more than the
# data loop gets through in the moments the test lets it run.
system_file mac "$DRIVE_C/BIG.VTB" --names X --size 300000000
destination="$DRIVE_C/XFERFILE/BIG.VTB"

# wait_for_cases_on_disk: waits until the data loop has written its first
# buffer of cases into the temporary file, which tramo holds open in
# XFERFILE. It looks without pausing: the loop can get through the whole
# file in the time two looks at the screen take.
wait_for_cases_on_disk() {
  local deadline=$((SECONDS + 20))
  until (($(written_so_far "$1") > 1048576)); do
    ((SECONDS < deadline)) || fail "timed out waiting for cases in $DRIVE_C/XFERFILE"
  done
}

# how the signal is sent | expected status
cases=(
  "kill -TERM|143"
  "kill -HUP|129"
  "keys C-c|130"
)

for entry in "${cases[@]}"; do
  how=${entry%|*} expected=${entry#*|}
  rm -rf "$DRIVE_C/XFERFILE"
  mkdir "$DRIVE_C/XFERFILE"
  printf 'THE OLD DESTINATION' >"$destination"
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  open_transfer 1 "" BIG
  expect_row 15 "$(validity_row BIG.VTB TRUE)"
  send Space
  wait_for_cases_on_disk "$pid"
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
