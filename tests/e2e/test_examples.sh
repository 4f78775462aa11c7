# The README's first run: tramo started in a copy of examples/, where menu
# choice 1 and then choice 2, each with the default answers, translate the
# Macintosh and then the PC example files into \XFERFILE; the damaged file and
# the files of the other form are shown as FALSE and left alone. The
# translations are held against the PC form rendered apart from the program.
source "$(dirname "$0")/lib.sh"

EXAMPLES="$(dirname "$0")/../../examples"
# The directory's files only: a try of tramo there may have left XFERFILE/.
find "$EXAMPLES" -maxdepth 1 -type f -exec cp {} "$DRIVE_C/" \;

# translate_with_defaults CHOICE: the keys the README's "Try it" names, from
# the menu to the summary, with the validity table left on screen.
translate_with_defaults() {
  send "$1"
  wait_for "Enter Y or N (or Esc to start over):"
  send n
  wait_for "Enter drive (or Esc to start over):"
  send c
  wait_for 'Enter directory (Default=\XFERFILE):'
  send Enter
  wait_for "Enter match string:"
  send Enter
  wait_for "Press any key to continue..." 30
}

# expect_table VERDICT...: the rows of the validity table, the five example
# files in directory order.
expect_table() {
  local names=(DAMAGED.VTB MACDOUBL.VTB MACSINGL.VTB PCDOUBLE.VTB PCSINGLE.VTB) verdicts=("$@") i
  for i in "${!names[@]}"; do
    expect_row $((15 + i)) "$(validity_row "${names[i]}" "${verdicts[i]}")"
  done
  expect_row 20 "Press any key to continue..."
}

destination_names() { ls "$DRIVE_C/XFERFILE" | tr '\n' ' '; }

start_tramo
wait_for_menu

translate_with_defaults 1
expect_table FALSE TRUE TRUE FALSE FALSE
send Space
wait_for "DONE!"
expect_text_at 4 5 "FILES DONE :  2"
send Space
wait_for_menu
[ "$(destination_names)" = "MACDOUBL.VTB MACSINGL.VTB " ] || fail "XFERFILE after choice 1 holds: $(destination_names)"
for name in MACDOUBL.VTB MACSINGL.VTB; do
  system_file pc "$DRIVE_C/$name" "$E2E_DIR/$name"
  cmp "$E2E_DIR/$name" "$DRIVE_C/XFERFILE/$name" || fail "$name: not the PC form of its source"
done

translate_with_defaults 2
expect_table FALSE FALSE FALSE TRUE TRUE
send Space
wait_for "DONE!"
expect_text_at 4 5 "FILES DONE :  2"
send Space
wait_for_menu
[ "$(destination_names)" = "MACDOUBL.VTB MACSINGL.VTB PCDOUBLE.VTB PCSINGLE.VTB " ] ||
  fail "XFERFILE after choice 2 holds: $(destination_names)"
# A Macintosh-form translation whose PC form is the source again.
for name in PCDOUBLE.VTB PCSINGLE.VTB; do
  system_file pc "$DRIVE_C/XFERFILE/$name" "$E2E_DIR/$name"
  cmp "$DRIVE_C/$name" "$E2E_DIR/$name" || fail "$name: not the Macintosh form of its source"
done

for name in DAMAGED.VTB MACDOUBL.VTB MACSINGL.VTB PCDOUBLE.VTB PCSINGLE.VTB; do
  cmp "$EXAMPLES/$name" "$DRIVE_C/$name" || fail "$name: the source was changed"
done

send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "row 25 should be \"EXIT=0 TTY=same\""
echo PASS
