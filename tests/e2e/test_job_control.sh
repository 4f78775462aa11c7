# Ctrl-Z in an interactive shell gives the terminal back to the shell (the
# alternate screen left, the shell's modes set again) and fg draws the whole
# screen again, with the keys working as before.
source "$(dirname "$0")/lib.sh"

tmux_ new-session -d -s "$SESSION" -x 80 -y 25 \
  "cd '$DRIVE_C' && env -i PATH='$PATH' TERM=screen LC_ALL=C.UTF-8 PS1='prompt> ' bash --norc --noprofile -i"
wait_for "prompt>"
send -l "stty -g >'$E2E_DIR/modes'; '$TRAMO'"
send Enter
wait_for_menu
send C-z
wait_for "Stopped"
alternate_screen_on && fail "Ctrl-Z should leave the alternate screen"
send -l "[ \"\$(stty -g)\" = \"\$(cat '$E2E_DIR/modes')\" ] && echo MODES=same"
send Enter
wait_for "MODES=same"
send -l fg
send Enter
wait_for_menu
send 9
wait_for "Finished."
send -l "echo EXIT=\$?"  # fg's status is tramo's
send Enter
wait_for "EXIT=0"
echo PASS
