# A lone Esc at every prompt that takes it, in a real terminal: the
# overwrite question and the drive question start over at the menu; a line
# being typed (the destination directory, the match string, the listing's
# search string) is wiped; a "Press any key" screen takes it as its key.
# Each Esc is sent alone and the test waits for the screen's answer, so how
# long the terminal takes to tell a lone Esc from a sequence does not matter.
source "$(dirname "$0")/lib.sh"

# typed_then_wiped TEXT ROW: TEXT typed at the prompt on row ROW shows, and
# an Esc wipes it from the row.
typed_then_wiped() {
  typed=$1 typed_row=$2
  send -l "$typed"
  wait_until 10 "\"$typed\" shows on row $typed_row" eval 'row "$typed_row" | grep -qF -- "$typed"'
  send Escape
  wait_until 10 "the Esc wipes \"$typed\" from row $typed_row" eval '! row "$typed_row" | grep -qF -- "$typed"'
}

start_tramo
wait_for_menu
for question in overwrite drive; do
  send 1
  wait_for "Enter Y or N (or Esc to start over):"
  if [ $question = drive ]; then
    send n
    wait_for "Enter drive (or Esc to start over):"
  fi
  send Escape
  wait_for_menu
done

# The directory and the match string: wiped, then typed anew.
system_file mac "$DRIVE_C/A.VTB" --names X --cases 3
send 1
wait_for "Enter Y or N (or Esc to start over):"
send n
wait_for "Enter drive (or Esc to start over):"
send c
wait_for 'Enter directory (Default=\XFERFILE):'
directory_row=$(screen | grep -n 'Enter directory' | cut -d: -f1)
typed_then_wiped 'WRONG' "$directory_row"
send -l '\OUT'
send Enter
wait_for "Enter match string:"
match_row=$(screen | grep -n 'Enter match string:' | cut -d: -f1)
typed_then_wiped 'NOTHING*' "$match_row"
send -l 'A'
send Enter
wait_for "Press any key to continue..." 30
expect_row 15 "$(validity_row A.VTB TRUE)"
# Esc is the validity table's key: the translation runs.
send Escape
wait_for "DONE!" 30
[ -f "$DRIVE_C/OUT/A.VTB" ] || fail "the translation should be in C:\\OUT, the directory typed after the Esc"
send Escape
wait_for_menu

# The listing's search string, then its "Press any key".
send 3
wait_for "Enter search string:"
search_row=$(screen | grep -n 'Enter search string:' | cut -d: -f1)
typed_then_wiped 'NOTHING*' "$search_row"
send Enter
wait_for "Press any key to continue..."
screen | grep -qF "A.VTB" || fail "the listing of every file should show A.VTB"
send Escape
wait_for_menu

# The operation notes' "Press any key".
send 5
wait_for "Press any key to continue..."
send Escape
wait_for_menu
send 9
wait_for "EXIT=0"
echo PASS
