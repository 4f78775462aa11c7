# A terminal made too small in the middle of a long translation: the plain
# message takes the screen's place, the translation goes on, a key typed
# meanwhile is dropped (it answers no screen the user could see), and once
# the terminal is 80x25 again the progress screen is back whole, frame and
# all, and still at work.
source "$(dirname "$0")/lib.sh"

# Four billion one-variable cases, most of them a hole in the file: the
# data loop, which takes a gigabyte of them in well under a second, could
# not finish them in the time the test lets it run.
system_file mac "$DRIVE_C/BIG.VTB" --names X --cases 1000 --hole 16000000000

# expect_progress_screen: the whole progress screen of BIG.VTB at work.
expect_progress_screen() {
  wait_for "FILES TO DO:  1"
  expect_text_at 2 2 "╔"
  expect_text_at 78 2 "╗"
  expect_text_at 2 23 "╚"
  expect_text_at 78 23 "╝"
  expect_text_at 3 2 "$(printf '═%.0s' {1..75})"
  expect_text_at 4 4 "FILES TO DO:  1"
  expect_text_at 4 5 "FILES DONE :  0"
  expect_text_at 23 9 "Reading: BIG.VTB"
  expect_text_at 23 10 'Writing: C:\XFERFILE\BIG.VTB'
  expect_text_at 23 12 "Case Number:"
  expect_text_at 23 13 "Percent complete:"
  expect_text_at 55 13 "%"
  expect_text_at 23 15 "Press any key to stop."
  local r
  for r in {3..22}; do
    expect_text_at 2 "$r" "║"
    expect_text_at 78 "$r" "║"
  done
}

# expect_too_small SIZE: the message alone, for a terminal of SIZE.
expect_too_small() {
  local shown wanted="(this one is $1)"
  wait_until 10 "the message for $1 shows" eval 'screen | tr "\n" " " | grep -qF "$wanted"'
  shown=$(screen | tr '\n' ' ' | tr -s ' ')
  [ "$shown" = "TRAMO needs a terminal of at least 80 columns by 25 rows (this one is $1). Enlarge it, or press Ctrl-C to quit. " ] ||
    fail "the message should stand alone, found \"$shown\""
}

start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space
wait_for_growing_cases
pause_tramo
expect_progress_screen
destination="$DRIVE_C/XFERFILE/BIG.VTB"

# Each resize is made while tramo is paused; it sees it when it goes on.
resize 70 20
resume_tramo
expect_too_small 70x20
pause_tramo
send y  # unseen, so dropped: no stop question may follow
pid=$(tramo_pid)
before=$(written_so_far "$pid")
resume_tramo
wait_until 20 "the destination grows while the terminal is too small" \
  eval '(($(written_so_far "$pid") > before))'
expect_too_small 70x20
pause_tramo
resize 80 24
resume_tramo
expect_too_small 80x24
pause_tramo
resize 80 25
resume_tramo
expect_progress_screen
wait_for_growing_cases
pause_tramo
expect_progress_screen
screen | grep -q "Stop?" && fail "the y typed while the terminal was too small should have been dropped"
resume_tramo

# Now the stop question waits, the data loop with it, and a resize while it
# waits brings the question back with the cursor after it.
send y
wait_for "(T)his file or (S)ession? (T/S):"
expect_cursor 56 15 1
resize 60 20
expect_too_small 60x20
resize 80 25
wait_for "(T)his file or (S)ession? (T/S):"
expect_text_at 2 2 "╔"
expect_text_at 78 23 "╝"
expect_text_at 23 9 "Reading: BIG.VTB"
expect_cursor 56 15 1
send s
wait_for "DONE!"
expect_text_at 4 5 "FILES DONE :  1"
read -r header record < <(header_and_record "$destination")
size=$(stat -c %s "$destination")
(((size - header) % record == 0)) || fail "the stopped destination should hold whole cases and no trailer ($size bytes)"
[ "$(info_field "$destination" valid)" = True ] || fail "vtbtool: the stopped destination is not a valid system file"
send Space
wait_for_menu
send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
echo PASS
