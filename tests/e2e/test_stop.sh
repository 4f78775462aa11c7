# Stopping a transfer between cases, made exact by typing ahead: keys sent
# in one go stay queued, and the data loop's first look at the keyboard,
# after case 1, finds them. (T)his file leaves the header and the cases so
# far, with the trailer for a PC file, and the next files are translated
# whole; N goes on without losing or repeating a case; (S)ession leaves the
# current file without its trailer and the remaining files unwritten.
source "$(dirname "$0")/lib.sh"

system_file mac "$DRIVE_C/ALPHA.VTB" --cases 25
system_file mac "$DRIVE_C/BETA.VTB" --precision 2 --comments 1 --cases 30 --seed 2 \
  --names X1,X2,X3,X4,X5,X6,X7,X8,X9,C1$,C2$,C3$,C4$,C5$
system_file mac "$DRIVE_C/GAMMA.VTB" --comments 3 --cases 12 --seed 3 --names "$(printf 'V%d,' {1..40})"
sources=(ALPHA.VTB BETA.VTB GAMMA.VTB)
# The whole translations, to hold the stopped ones against; the PC ones are
# also the sources of the way back.
mkdir "$E2E_DIR/pc" "$DRIVE_C/PCFILES"
(cd "$DRIVE_C" && "$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "${sources[@]}" >/dev/null)
cp "$E2E_DIR/pc/"* "$DRIVE_C/PCFILES/"

# expect_notice CASES READING: the truncation notice over the progress
# screen, waiting for its key; the stop question is gone from its row.
expect_notice() {
  wait_for "Destination file has been truncated."
  expect_text_at 4 18 "Destination file has been truncated."
  expect_text_at 4 19 "Only $1 cases have been processed."
  expect_text_at 4 21 "Press any key..."
  expect_text_at 23 9 "Reading: $2"
  expect_text_at 48 12 "$(printf '%5d' "$1")"
  expect_text_at 4 15 "$(printf '%73s' '')"
}

start_tramo
wait_for_menu

# (T)his file after case 1; the key that takes the notice away is gone with
# it, so BETA and GAMMA run through and the summary waits for a key of its
# own.
open_transfer 1 "" ""
send Space y t
expect_notice 1 ALPHA.VTB
send x
wait_for "DONE!"
expect_text_at 4 5 "FILES DONE :  3"
expect_text_at 23 9 "Reading: GAMMA.VTB"
expect_text_at 4 21 "Press any key to continue..."
expect_cases "$DRIVE_C/XFERFILE/ALPHA.VTB" "$E2E_DIR/pc/ALPHA.VTB" 1 with
for name in BETA.VTB GAMMA.VTB; do
  cmp "$E2E_DIR/pc/$name" "$DRIVE_C/XFERFILE/$name" || fail "$name should have been translated whole"
done
send Space
wait_for_menu

# N after case 1, then (S)ession after case 2: ALPHA keeps two cases and no
# trailer, and BETA and GAMMA are not written, though the summary counts
# them as done.
open_transfer 1 '\SECOND' ""
send Space n y s
wait_for "DONE!"
expect_text_at 4 4 "FILES TO DO:  3"
expect_text_at 4 5 "FILES DONE :  3"
expect_text_at 23 9 "Reading: ALPHA.VTB"
expect_text_at 48 12 "    2"
expect_text_at 4 21 "Press any key to continue..."
screen | grep -q "Destination file has been truncated." && fail "(S)ession should show no truncation notice"
expect_cases "$DRIVE_C/SECOND/ALPHA.VTB" "$E2E_DIR/pc/ALPHA.VTB" 2 without
[ "$(ls "$DRIVE_C/SECOND")" = ALPHA.VTB ] || fail "after (S)ession only ALPHA should be written, found: $(ls "$DRIVE_C/SECOND")"
send Space
wait_for_menu

# PC to Macintosh: (T)his file after case 1, and the key that takes the
# notice away typed ahead of another y and t, which stop BETA after its
# case 1 as well. A Macintosh file has no trailer; GAMMA runs through.
send 4
wait_for "Change to what directory:"
send -l '\PCFILES'
send Enter
wait_for 'Current subdirectory: C:\PCFILES'
open_transfer 2 '\MAC' ""
send Space y t
expect_notice 1 ALPHA.VTB
send x y t
wait_until 10 "BETA is stopped" eval 'screen | grep -qF "Reading: BETA.VTB"'
expect_notice 1 BETA.VTB
send x
wait_for "DONE!"
expect_text_at 23 9 "Reading: GAMMA.VTB"
expect_cases "$DRIVE_C/MAC/ALPHA.VTB" "$DRIVE_C/ALPHA.VTB" 1 without
expect_cases "$DRIVE_C/MAC/BETA.VTB" "$DRIVE_C/BETA.VTB" 1 without
cmp "$DRIVE_C/GAMMA.VTB" "$DRIVE_C/MAC/GAMMA.VTB" || fail "GAMMA.VTB should have been translated whole"
send Space
wait_for 'Current subdirectory: C:\PCFILES'

send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
echo PASS
