# Signals while tramo waits at the menu. The ending ones end it with 128 +
# the signal's number and give the terminal back as it was (stty -a the same
# before and after, the alternate screen left, the cursor shown): the
# orderly ones (SIGINT, SIGQUIT, SIGTERM, SIGHUP) leave its last screen in
# view, but after a hangup, when there is no terminal to print on; the
# others (a fault, an abort, a stray kill) restore the terminal from their
# handler and end the program at once. SIGPIPE is ignored.
source "$(dirname "$0")/lib.sh"
ulimit -c 0  # the faults would dump core

# how the signal is sent | expected status | orderly or at-once
cases=(
  "kill -TERM|143|orderly"
  "kill -HUP|129|orderly"
  "keys C-c|130|orderly"
  "keys C-\\|131|orderly"
  "kill -USR1|138|at-once"
  "kill -USR2|140|at-once"
  "kill -ALRM|142|at-once"
  "kill -SEGV|139|at-once"
  "kill -ABRT|134|at-once"
  "kill -BUS|135|at-once"
  "kill -XCPU|152|at-once"
  "kill -RTMIN+3|$((128 + $(kill -l RTMIN+3)))|at-once"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r how expected kind <<<"$entry"
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  case $how in
    kill*) ${how} "$pid" ;;
    keys*) send "${how#keys }" ;;
  esac
  wait_for "EXIT="
  ended=$(screen | grep -o "EXIT=.*")
  if [ "$ended" != "EXIT=$expected TTY=same" ]; then
    diff -u "$E2E_DIR/stty-before" "$E2E_DIR/stty-after" >&2 || true
    fail "$how: expected \"EXIT=$expected TTY=same\", found \"$ended\""
  fi
  cmp -s "$E2E_DIR/stty-before" "$E2E_DIR/stty-after" || fail "$how: stty -a differs after tramo"
  alternate_screen_on && fail "$how: the alternate screen should be left"
  [ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "$how: the cursor should be visible"
  if [ "$kind" = orderly ] && [ "$how" != "kill -HUP" ]; then
    expect_text_at 10 17 "Enter choice:"
    expect_text_at 2 23 "╚"
  fi
  stop_session
done

# SIGPIPE and SIGXFSZ concern no terminal program: ignored, tramo goes on.
start_tramo
wait_for_menu
kill -PIPE "$(tramo_pid)"
kill -XFSZ "$(tramo_pid)"
send 5
wait_for "Press any key"
send x
wait_for_menu
send 9
wait_for "EXIT="
[ "$(row 25)" = "EXIT=0 TTY=same" ] || fail "after SIGPIPE, choice 9 should end with 0: $(row 25)"
echo PASS
