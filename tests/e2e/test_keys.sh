# Every key whole: the keys a terminal sends as escape sequences reach tramo
# as one DOS key each, whatever TERM says inside tmux (screen, its default,
# and xterm, whose database does not describe tmux's Home and End), so at a
# line prompt none of their bytes is typed in; Alt+key is an extended key
# that plain prompts ignore; "any key" takes the keys DOS gives codes to.
source "$(dirname "$0")/lib.sh"

mkdir "$DRIVE_C/AB"

for type in screen xterm; do
  tmux_ kill-server 2>/dev/null || true
  printf 'set -g default-terminal %s\n' "$type" >>"$E2E_DIR/tmux.conf"
  start_tramo
  wait_for_menu

  # Alt+1 and Alt+9 are no menu choices: the 5 typed after them is.
  send M-1 M-9 5
  wait_for "Press any key to continue..."
  expect_text_at 4 4 "MAC <---> PC File Translation Program Operation Notes"

  # Ctrl+Left leaves the notes: any key is any key.
  send C-Left
  wait_for "Enter choice:"
  expect_screen "$E2E_DIR/menu.txt"

  # At a line prompt, keys with sequences type nothing: only AB is typed,
  # or the directory would not change.
  send 4
  wait_for "Change to what directory:"
  send Home End C-Left C-Right S-Up M-Left PPage C-NPage IC DC F1 F5 F12 S-F3 C-F4 M-x M-Enter BTab
  send -l AB
  send Enter
  wait_for 'Current subdirectory: C:\AB'
  send 9
  wait_for "EXIT="
  [ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "TERM=$type: row 25 should be \"EXIT=0 TTY=same\""
  stop_session
done
echo PASS
