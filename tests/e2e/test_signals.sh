# Ending signals while tramo waits at the menu: it ends with 128 + the
# signal's number, the terminal is given back as it was, and (but after a
# hangup, when there is no terminal to print on) its last screen stays in view.
source "$(dirname "$0")/lib.sh"

# how the signal is sent | expected status
cases=(
  "kill -TERM|143"
  "kill -HUP|129"
  "keys C-c|130"
  "keys C-\\|131"
)

for entry in "${cases[@]}"; do
  how=${entry%|*} expected=${entry#*|}
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  case $how in
    kill*) ${how} "$pid" ;;
    keys*) send "${how#keys }" ;;
  esac
  wait_for "EXIT="
  ended=$(screen | grep "EXIT=")
  [ "$ended" = "EXIT=$expected TTY=same" ] || fail "$how: expected \"EXIT=$expected TTY=same\", found \"$ended\""
  alternate_screen_on && fail "$how: the alternate screen should be left"
  [ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "$how: the cursor should be visible"
  if [ "$how" != "kill -HUP" ]; then
    expect_text_at 10 17 "Enter choice:"
    expect_text_at 2 23 "╚"
  fi
  stop_session
done
echo PASS
