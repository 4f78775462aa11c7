# Macintosh files to PC files and back, through the real screens: the
# validity table keeps a broken file out, the progress screen ends with its
# summary, and the PC files are byte for byte what vtbtool and a rendering of
# the PC form made apart from the program give; translated back into the
# Macintosh form they are the original files again.
source "$(dirname "$0")/lib.sh"

# Three Mac-form files that between them work the PC form's framing: ALPHA
# single precision with a character variable; BETA double precision with
# missing values and a 132-byte case whose second block begins inside a
# character value; GAMMA 40 numbers (a 160-byte case in two blocks) and
# three comment records.
system_file mac "$DRIVE_C/ALPHA.VTB" --cases 25
system_file mac "$DRIVE_C/BETA.VTB" --precision 2 --comments 1 --cases 30 --seed 2 \
  --names X1,X2,X3,X4,X5,X6,X7,X8,X9,C1$,C2$,C3$,C4$,C5$
system_file mac "$DRIVE_C/GAMMA.VTB" --comments 3 --cases 12 --seed 3 --names "$(printf 'V%d,' {1..40})"
# BROKEN ends inside its variable names, so it is no system file; NOTES.TXT
# does not match *.VTB at all.
head -c 100 "$DRIVE_C/ALPHA.VTB" >"$DRIVE_C/BROKEN.VTB"
echo "not a system file" >"$DRIVE_C/NOTES.TXT"
sources=(ALPHA.VTB BETA.VTB GAMMA.VTB)

mkdir "$E2E_DIR/vtbtool" "$E2E_DIR/apart"
(cd "$DRIVE_C" && "$VTBTOOL" convert --to pc -o "$E2E_DIR/vtbtool" "${sources[@]}" >/dev/null)
for name in "${sources[@]}"; do system_file pc "$DRIVE_C/$name" "$E2E_DIR/apart/$name"; done

# expect_summary FILES LAST_NAME LAST_DESTINATION LAST_CASES: the progress
# screen at the end of a session, waiting for its key.
expect_summary() {
  wait_for "DONE!"
  expect_text_at 2 2 "╔"
  expect_text_at 78 2 "╗"
  expect_text_at 2 23 "╚"
  expect_text_at 78 23 "╝"
  expect_text_at 4 4 "FILES TO DO:  $1"
  expect_text_at 4 5 "FILES DONE :  $1"
  expect_text_at 23 9 "Reading: $2"
  expect_text_at 23 10 "Writing: $3"
  expect_text_at 23 12 "Case Number: "
  expect_text_at 48 12 "$(printf '%5d' "$4")"
  expect_text_at 23 13 "Percent complete:"
  expect_text_at 48 13 "  100  %"
  expect_text_at 23 15 "          DONE!"
  expect_text_at 4 21 "Press any key to continue..."
  expect_cursor 32 21 1
}

start_tramo
wait_for_menu

# Macintosh to PC into the default \XFERFILE, every *.VTB file.
open_transfer 1 "" ""
expect_row 8 "   Enter match string:"
expect_row 13 "$(validity_row FileName "GOOD FILE?")"
expect_row 14 ""
expect_row 15 "$(validity_row ALPHA.VTB TRUE)"
expect_row 16 "$(validity_row BETA.VTB TRUE)"
expect_row 17 "$(validity_row BROKEN.VTB FALSE)"
expect_row 18 "$(validity_row GAMMA.VTB TRUE)"
expect_row 19 "Press any key to continue..."
send Space
expect_summary 3 GAMMA.VTB 'C:\XFERFILE\GAMMA.VTB' 12
send Space
wait_for_menu

[ "$(ls "$DRIVE_C/XFERFILE" | tr '\n' ' ')" = "ALPHA.VTB BETA.VTB GAMMA.VTB " ] ||
  fail "XFERFILE should hold the three valid files only, holds: $(ls "$DRIVE_C/XFERFILE")"
for name in "${sources[@]}"; do
  cmp "$E2E_DIR/vtbtool/$name" "$DRIVE_C/XFERFILE/$name" || fail "$name: tramo and vtbtool differ"
  cmp "$E2E_DIR/apart/$name" "$DRIVE_C/XFERFILE/$name" || fail "$name: not the PC form of its source"
done

# Back again: the PC files are read from \XFERFILE, made current with
# choice 4, and written into \BACK.
send 4
wait_for "Change to what directory:"
send -l '\XFERFILE'
send Enter
wait_for 'Current subdirectory: C:\XFERFILE'
open_transfer 2 '\BACK' ""
expect_row 15 "$(validity_row ALPHA.VTB TRUE)"
expect_row 16 "$(validity_row BETA.VTB TRUE)"
expect_row 17 "$(validity_row GAMMA.VTB TRUE)"
expect_row 18 "Press any key to continue..."
send Space
expect_summary 3 GAMMA.VTB 'C:\BACK\GAMMA.VTB' 12
send Space
wait_for 'Current subdirectory: C:\XFERFILE'
wait_for "Enter choice:"

[ "$(ls "$DRIVE_C/BACK" | tr '\n' ' ')" = "ALPHA.VTB BETA.VTB GAMMA.VTB " ] ||
  fail "BACK should hold the three files, holds: $(ls "$DRIVE_C/BACK")"
for name in "${sources[@]}"; do
  cmp "$DRIVE_C/$name" "$DRIVE_C/BACK/$name" || fail "$name: the round trip changed it"
done

send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
echo PASS
