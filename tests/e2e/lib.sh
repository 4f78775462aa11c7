# Helpers for the end-to-end tests: the real tramo in a detached tmux
# terminal of its own (own server socket, 80x25, no status line), inside a
# shell that reports how tramo ended. Source it from a test run as
#   bash test_something.sh path/to/tramo

set -euo pipefail
export LC_ALL=C.UTF-8  # screens are compared character by character

# needs_root WHAT: a test that cannot run but as root ends here otherwise,
# as a skip (status 77) that says why.
needs_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: needs root to $1"
    exit 77
  fi
}

TRAMO=$(realpath "${1:?usage: bash $0 path/to/tramo}")
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tramo-e2e.XXXXXX")
E2E_SOCKET="tramo-e2e-$$-$RANDOM"
SESSION=e2e
# The directory tramo starts in: its drive C:.
DRIVE_C="$E2E_DIR/c"
mkdir "$DRIVE_C"
# The pane's command runs in bash whatever the user's login shell (nobody's
# is nologin).
printf '%s\n' 'set -g escape-time 0' 'set -g status off' 'set -g default-shell /bin/bash' >"$E2E_DIR/tmux.conf"

# The server's socket lies in the test's directory, not in the system's
# temporary directory (where tmux would leave a directory of its own).
export TMUX_TMPDIR="$E2E_DIR"
tmux_() { tmux -u -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" "$@"; }

# Helpers a test runs in the background; they are ended with it.
E2E_BACKGROUND=()

# stop_tramos: ends every tramo the test started (and its background jobs)
# and waits until each is gone, so that nothing holds the test's mounts.
stop_tramos() {
  # A tramo that a failing test left paused would not see its terminal go.
  local file pid i
  for file in "$E2E_DIR"/pid.*; do [ -s "$file" ] && kill -CONT "$(cat "$file")" 2>/dev/null || true; done
  tmux_ kill-server 2>/dev/null || true
  for file in "$E2E_DIR"/pid.*; do
    [ -s "$file" ] || continue
    pid=$(cat "$file")
    for ((i = 0; i < 200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  local job
  for job in "${E2E_BACKGROUND[@]}"; do kill "$job" 2>/dev/null && wait "$job" 2>/dev/null || true; done
}
cleanup() {
  stop_tramos
  rm -rf "$E2E_DIR"
}
trap cleanup EXIT

# cd_steps DIRECTORY: cd to an absolute DIRECTORY one component at a time,
# so that it may be longer than the host's PATH_MAX.
cd_steps() {
  local part parts
  IFS=/ read -ra parts <<<"$1"
  cd / || return
  for part in "${parts[@]}"; do [ -z "$part" ] || cd "$part" || return; done
}

# start_tramo [COLUMNS ROWS]: starts tramo in $DRIVE_C in a fresh session
# named $SESSION (a test that runs two sets SESSION before each start),
# under prlimit with the options in $TRAMO_LIMITS when they are set, with
# the library that holds it at a write preloaded (hold_at_next_write).
# When tramo ends, the shell around it prints, where a prompt would go,
#   EXIT=<status> TTY=<same|changed>
# (no line end, so nothing scrolls), where TTY tells whether the terminal
# modes are the ones from before tramo (stty -a before and after are kept
# in $E2E_DIR/stty-before and stty-after).
start_tramo() {
  local columns=${1:-80} rows=${2:-25}
  cat >"$E2E_DIR/run.$SESSION.sh" <<END_OF_SCRIPT
$(declare -f cd_steps)
cd_steps "$DRIVE_C"
# Like an interactive shell, this one outlives a Ctrl-C or Ctrl-\\ that
# ends tramo (tramo is then ended by the signal itself, which would end a
# script around it too).
trap true INT QUIT
modes=\$(stty -g)
stty -a >"$E2E_DIR/stty-before"
bash -c 'echo \$\$ >"$E2E_DIR/pid.$SESSION"; exec ${TRAMO_LIMITS:+prlimit $TRAMO_LIMITS --} ${E2E_HOLD_LIBRARY:+env LD_PRELOAD=$E2E_HOLD_LIBRARY${E2E_SYNC_LIBRARY:+:$E2E_SYNC_LIBRARY} ${TRAMO_SYNC_LOG:+TRAMO_SYNC_LOG=$TRAMO_SYNC_LOG} ${TRAMO_VANISH_AT_ACCESS:+TRAMO_VANISH_AT_ACCESS=$TRAMO_VANISH_AT_ACCESS TRAMO_VANISH_AT_CHECK=${TRAMO_VANISH_AT_CHECK:-1}} TRAMO_E2E_HOLD=$E2E_DIR/hold TRAMO_E2E_HOLD_SYNC=$E2E_DIR/hold-sync ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0} "$TRAMO"'
status=\$?
stty -a >"$E2E_DIR/stty-after"
if [ "\$(stty -g)" = "\$modes" ]; then tty=same; else tty=changed; fi
printf "EXIT=%s TTY=%s" "\$status" "\$tty"
exec sleep 600
END_OF_SCRIPT
  rm -f "$E2E_DIR/pid.$SESSION"
  tmux_ new-session -d -s "$SESSION" -x "$columns" -y "$rows" "bash --norc --noprofile $E2E_DIR/run.$SESSION.sh"
}

stop_session() { tmux_ kill-session -t "$SESSION" 2>/dev/null || true; }

# The process id of tramo, once it has started.
tramo_pid() {
  local deadline=$((SECONDS + 10))
  until [ -s "$E2E_DIR/pid.$SESSION" ]; do
    ((SECONDS < deadline)) || fail "tramo did not start"
    sleep 0.05
  done
  cat "$E2E_DIR/pid.$SESSION"
}

# send KEY...: keys as tmux names them (y, Enter, Escape, Up, F1, C-c);
# all of one call arrive together, as typed ahead.
send() { tmux_ send-keys -t "$SESSION" "$@"; }

# The bytes tramo has read so far (rchar of /proc/PID/io); while it waits
# for keys it reads nothing but its terminal.
read_bytes() { awk '$1 == "rchar:" { print $2 }' "/proc/$(tramo_pid)/io"; }

# send_taken KEY...: sends the keys and waits until tramo has read them and
# waits for more: its read count has grown and it sleeps in poll (x86-64
# system call 7, seen in /proc/PID/syscall) with a timeout other than the
# Esc delay of 25 ms (0x19). So an Esc at the end of the keys has been
# decoded as a lone Esc, and keys sent next are read apart from these.
send_taken() {
  local pid before deadline=$((SECONDS + 10)) call timeout
  pid=$(tramo_pid)
  before=$(read_bytes)
  send "$@"
  while :; do
    read -r call _ _ timeout _ <"/proc/$pid/syscall" || true
    if (($(read_bytes) > before)) && [ "$call" = 7 ] && [ "$timeout" != 0x19 ]; then return; fi
    ((SECONDS < deadline)) || fail "tramo did not take the keys $*"
    sleep 0.01
  done
}

resize() { tmux_ resize-window -t "$SESSION" -x "$1" -y "$2"; }

# The visible screen, one line per row, trailing blanks removed.
screen() { tmux_ capture-pane -p -t "$SESSION"; }

# row N: the screen's row N (1-based).
row() { screen | sed -n "${1}p"; }

# text_at COLUMN ROW LENGTH: LENGTH characters from (COLUMN, ROW), 1-based.
text_at() {
  local line
  line=$(row "$2")
  printf '%s' "${line:$(($1 - 1)):$3}"
}

# "COLUMN ROW VISIBLE" of the cursor (1-based; VISIBLE is 1 or 0).
cursor() { tmux_ display-message -p -t "$SESSION" '#{e|+:#{cursor_x},1} #{e|+:#{cursor_y},1} #{cursor_flag}'; }

alternate_screen_on() { [ "$(tmux_ display-message -p -t "$SESSION" '#{alternate_on}')" = 1 ]; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  screen >&2 || true
  echo "--------------" >&2
  exit 1
}

# wait_for TEXT [SECONDS]: waits until TEXT is on the screen.
wait_for() {
  local text=$1 deadline=$((SECONDS + ${2:-10}))
  until screen | grep -qF -- "$text"; do
    ((SECONDS < deadline)) || fail "timed out waiting for \"$text\""
    sleep 0.05
  done
}

expect_text_at() {
  local actual
  actual=$(text_at "$1" "$2" "${#3}")
  [ "$actual" = "$3" ] || fail "at column $1, row $2: expected \"$3\", found \"$actual\""
}

expect_cursor() {
  local actual
  actual=$(cursor)
  [ "$actual" = "$*" ] || fail "cursor: expected \"$*\", found \"$actual\""
}

# expect_screen FILE: the screen's first rows, as many as FILE has, are FILE.
expect_screen() {
  local rows
  rows=$(wc -l <"$1")
  diff -u "$1" <(screen | head -n "$rows") >&2 || fail "the screen differs from $(basename "$1")"
}

# The main menu as the terminal shows it, with $1 as the current directory.
menu_screen() {
  local bar inside=() r
  bar=$(printf '═%.0s' {1..75})
  for r in {3..22}; do inside[r]=""; done
  inside[5]="TRAMO V. 3.02"
  inside[6]="TRANSFER PROGRAM: VORTAB MAC FILES <---> VORTAB PC FILES"
  inside[8]="Current subdirectory: $1"
  inside[10]="MAC file(s) to PC  file(s)...1"
  inside[11]="PC  file(s) to MAC file(s)...2"
  inside[12]="List directory...............3"
  inside[13]="Change directory.............4"
  inside[14]="Read operation notes.........5"
  inside[15]="Quit.........................9"
  inside[17]="Enter choice:"
  echo
  echo " ╔${bar}╗"
  for r in {3..22}; do printf ' ║       %-68s║\n' "${inside[r]}"; done
  echo " ╚${bar}╝"
  echo
  echo
}

# wait_for_menu: waits until the whole main menu, at C:\, is on the screen.
wait_for_menu() {
  menu_screen 'C:\' >"$E2E_DIR/menu.txt"
  wait_for "Enter choice:"
  expect_screen "$E2E_DIR/menu.txt"
}

# --- Transfers -------------------------------------------------------------

# vtbtool is built beside tramo; it makes the other form of a fixture, and
# says what a destination holds.
VTBTOOL="$(dirname "$TRAMO")/vtbtool"
[ -x "$VTBTOOL" ] || { echo "FAIL: no vtbtool beside $TRAMO" >&2; exit 1; }
SYSTEM_FILE="$(dirname "${BASH_SOURCE[0]}")/system_file.py"

# system_file mac|pc|layout ARGS...: the fixture generator (see its help).
system_file() { python3 "$SYSTEM_FILE" "$@"; }

# wait_until SECONDS WHAT COMMAND...: waits until COMMAND succeeds.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting until $what"
    sleep 0.05
  done
}

# expect_row N TEXT: row N is exactly TEXT (trailing blanks aside).
expect_row() {
  local actual
  actual=$(row "$1")
  [ "$actual" = "$2" ] || fail "row $1: expected \"$2\", found \"$actual\""
}

# validity_row NAME TRUE|FALSE: a row of the validity table as it is drawn.
validity_row() { printf '%30s%15s' "$1" "$2"; }

# open_transfer CHOICE DIRECTORY MATCH: from the main menu, choice 1 or 2
# through the opening questions (no prompting before an overwrite, drive C,
# DIRECTORY or the default when empty, MATCH or *.VTB when empty) until the
# validity table waits for its key, which is left to the caller.
open_transfer() {
  send "$1"
  wait_for "Enter Y or N (or Esc to start over):"
  send n
  wait_for "Enter drive (or Esc to start over):"
  send c
  wait_for 'Enter directory (Default=\XFERFILE):'
  [ -z "$2" ] || send -l "$2"
  send Enter
  wait_for "Enter match string:"
  [ -z "$3" ] || send -l "$3"
  send Enter
  wait_for "Press any key to continue..." 30
}

# The case number the progress screen shows (it may run past its 5 columns).
shown_case_number() { text_at 48 12 12 | tr -d ' '; }

# wait_for_growing_cases: waits until the data loop is seen at work: the case
# number shown changes from one look to the next.
wait_for_growing_cases() {
  wait_for "Case Number:"
  local first
  wait_until 20 "a case number shows" eval '[ -n "$(shown_case_number)" ]'
  first=$(shown_case_number)
  wait_until 20 "the case number grows past $first" eval '[ "$(shown_case_number)" != "$first" ]'
}

# header_and_record FILE: "HEADERLENGTH RECORDLENGTH" of a system file of
# either form, the PC form's framing included.
header_and_record() { system_file layout "$1" | cut -d' ' -f2-; }

# info_field FILE FIELD: a field of vtbtool's JSON report on FILE.
info_field() {
  { "$VTBTOOL" info --json "$1" || true; } | python3 -c 'import json, sys; print(json.load(sys.stdin)[0].get(sys.argv[1]))' "$2"
}

# expect_cases DESTINATION FULL CASES with|without: DESTINATION holds the
# header and the first CASES cases of FULL, the whole translation of the same
# source, and then the PC form's trailer byte or nothing.
expect_cases() {
  local destination=$1 full=$2 cases=$3 header record size kept
  read -r header record < <(header_and_record "$full")
  kept=$((header + cases * record))
  size=$(stat -c %s "$destination")
  if [ "$4" = with ]; then
    [ "$size" = $((kept + 1)) ] || fail "$destination: $size bytes, expected the header, $cases cases and the trailer"
    [ "$(tail -c 1 "$destination" | od -An -tx1 | tr -d ' ')" = 82 ] || fail "$destination: does not end in the trailer"
  else
    [ "$size" = "$kept" ] || fail "$destination: $size bytes, expected the header and $cases cases only"
  fi
  cmp -n "$kept" "$destination" "$full" || fail "$destination: its cases are not the first $cases of $full"
  [ "$(info_field "$destination" valid)" = True ] || fail "vtbtool: $destination is not a valid system file"
  [ "$(info_field "$destination" wholeCases)" = "$cases" ] || fail "vtbtool: $destination should hold $cases cases"
  [ "$(info_field "$destination" leftoverBytes)" = 0 ] || fail "vtbtool: $destination has bytes after its cases"
}

# written_so_far PID: the size of the largest file that process PID holds
# open in $DRIVE_C/XFERFILE (the temporary file of a translation, which has
# no name there until it is done), or 0.
written_so_far() {
  local fd target size largest=0
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    [[ $target == "$DRIVE_C/XFERFILE/"* ]] || continue
    size=$(stat -L -c %s "$fd" 2>/dev/null) || continue
    ((size > largest)) && largest=$size
  done
  echo "$largest"
}

# pause_tramo / resume_tramo: stop and continue tramo (SIGSTOP, SIGCONT), so
# that a long translation moves on only while a test lets it. How fast the
# data loop runs depends on the machine and on the disk's writeback, from
# tens to hundreds of megabytes a second; paused, it cannot finish while a
# test looks at the screen.
pause_tramo() { kill -STOP "$(tramo_pid)"; }
resume_tramo() { kill -CONT "$(tramo_pid)"; }

# hold_at_next_write / wait_held: tramo stops itself (SIGSTOP) at its next
# write to a regular file, a point in the translation the test knows it has
# not passed; wait_held waits until it has stopped there. resume_tramo lets
# it go on.
hold_at_next_write() {
  [ -n "${E2E_HOLD_LIBRARY:-}" ] || fail "E2E_HOLD_LIBRARY names no library to hold tramo with (ctest sets it)"
  : >"$E2E_DIR/hold"
}
# hold_at_next_sync: the same at tramo's next fsync of a regular file.
hold_at_next_sync() {
  [ -n "${E2E_HOLD_LIBRARY:-}" ] || fail "E2E_HOLD_LIBRARY names no library to hold tramo with (ctest sets it)"
  : >"$E2E_DIR/hold-sync"
}
tramo_stopped() { [ "$(sed 's/.*) //' "/proc/$(tramo_pid)/stat" | cut -d' ' -f1)" = T ]; }
wait_held() { wait_until 30 "tramo holds at its write" tramo_stopped; }

# hold_among_cases WHAT: starts the translation (Space at the validity table)
# and holds tramo at its second write, the header written and the cases not
# done, for process PID; WHAT names the run in the failure.
hold_among_cases() {
  hold_at_next_write
  send Space
  wait_held
  hold_at_next_write
  resume_tramo
  wait_held
  (($(written_so_far "$pid") > 0)) || fail "$1: the header should be written before the cases"
}

# expect_orderly_end STATUS: tramo ended with STATUS, the terminal as it was.
expect_orderly_end() {
  wait_for "EXIT=" 60
  local ended
  ended=$(screen | grep -o "EXIT=.*")
  [ "$ended" = "EXIT=$1 TTY=same" ] || fail "expected \"EXIT=$1 TTY=same\", found \"$ended\""
  alternate_screen_on && fail "the alternate screen should be left"
  return 0
}
