# The machine's limits in the middle of a translation, set with prlimit: a
# file-size limit makes a write fail (the fatal error screen, exit 1), a
# CPU-time limit ends the program as an ending signal does (exit 152). Either
# way the terminal is given back as it was. After the fatal screen the
# destination holds a valid header and whole cases only; after the signal,
# which the user did not ask for, there is none.
source "$(dirname "$0")/lib.sh"

destination="$DRIVE_C/XFERFILE/BIG.VTB"
mkdir "$E2E_DIR/pc"

# translate SIZE [HOLE]: from the menu, the Mac file BIG.VTB of SIZE bytes
# of one-variable cases (then lengthened to HOLE bytes by cases of zeros in
# a hole, which take no room) into XFERFILE.
translate() {
  rm -rf "$DRIVE_C/XFERFILE" "$E2E_DIR/pc/BIG.VTB"
  system_file mac "$DRIVE_C/BIG.VTB" --names X --size "$1" ${2:+--hole "$2"}
  start_tramo
  wait_for_menu
  open_transfer 1 "" BIG
  expect_row 15 "$(validity_row BIG.VTB TRUE)"
  send Space
}

# source_cases: the number of cases of BIG.VTB.
source_cases() {
  local header record
  read -r header record < <(header_and_record "$DRIVE_C/BIG.VTB")
  echo $((($(stat -c %s "$DRIVE_C/BIG.VTB") - header) / record))
}

# reference CASES: pc/BIG.VTB, the whole translation of the first CASES
# cases of BIG.VTB, made by vtbtool from a copy of the source cut after
# them: what a destination cut short is compared with, in a fraction of the
# room and time of the source's whole translation.
reference() {
  local header record
  read -r header record < <(header_and_record "$DRIVE_C/BIG.VTB")
  mkdir -p "$E2E_DIR/cut"
  head -c $((header + $1 * record)) "$DRIVE_C/BIG.VTB" >"$E2E_DIR/cut/BIG.VTB"
  "$VTBTOOL" convert -q --to pc -o "$E2E_DIR/pc" "$E2E_DIR/cut/BIG.VTB"
  rm "$E2E_DIR/cut/BIG.VTB"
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

# whole_cases: the number of whole cases the destination holds; fails unless
# it is a header and whole cases, nothing more.
whole_cases() {
  local header record size
  read -r header record < <(header_and_record "$destination")
  size=$(stat -c %s "$destination")
  (((size - header) % record == 0)) || fail "$size bytes is not a header of $header bytes and whole cases of $record"
  echo $(((size - header) / record))
}

# A file-size limit of 2,000,003 bytes: the write that crosses it fails with
# EFBIG (SIGXFSZ is ignored), and the destination is cut back to the last
# whole case below the limit.
TRAMO_LIMITS="--fsize=2000003" translate 8000000
expect_orderly_end 1
expect_text_at 5 8 "Error code: 101"
expect_text_at 5 9 "STOP - Program terminated."
cases=$(whole_cases)
size=$(stat -c %s "$destination")
((size <= 2000003 && size > 2000003 - 4)) || fail "the destination should end at the last whole case below the limit: $size bytes"
reference "$cases"
expect_cases "$destination" "$E2E_DIR/pc/BIG.VTB" "$cases" without
stop_session

# A CPU-time limit of one second (soft; the hard limit, whose SIGKILL would
# end tramo without a word, far beyond it): SIGXCPU comes in the middle of
# a 3.5 GB translation, which takes some 0.5 s of CPU time a gigabyte; all
# but its first 8 MB a hole.
TRAMO_LIMITS="--cpu=1:60" translate 8000000 3500000000
expect_orderly_end 152
[ "$(cursor | cut -d' ' -f3)" = 1 ] || fail "the cursor should be visible"
[ -z "$(ls -A "$DRIVE_C/XFERFILE")" ] || fail "nothing should be left in XFERFILE: $(ls -A "$DRIVE_C/XFERFILE")"
stop_session
rm -rf "$DRIVE_C/XFERFILE" "$E2E_DIR/pc/BIG.VTB" "$DRIVE_C/BIG.VTB"

# Out of memory: with the address space held, at the validity table, to
# 1.5 MiB above what tramo uses there, the header is judged again (1 MiB
# that is given back), but the translation's buffers (2 MiB) cannot be had.
# That is found before the destination is created: the old one stays as it
# was, and tramo ends on the fatal error screen (code 8), not as a program
# that could not run.
# A build with AddressSanitizer reserves terabytes of address space at
# start: no address-space limit can be set above it and below what a
# translation needs.
if ldd "$TRAMO" | grep -q libasan; then
  echo "skipped under AddressSanitizer: the address-space limit"
else
  system_file mac "$DRIVE_C/BIG.VTB" --names X --size 8000000
  mkdir -p "$DRIVE_C/XFERFILE"
  printf 'OLD DESTINATION' >"$destination"
  start_tramo
  wait_for_menu
  open_transfer 1 "" BIG
  expect_row 15 "$(validity_row BIG.VTB TRUE)"
  pid=$(tramo_pid)
  used=$(awk '/^VmSize:/ { printf "%d", $2 * 1024 }' "/proc/$pid/status")
  prlimit --pid "$pid" --as=$((used + 1536 * 1024))
  send Space
  expect_orderly_end 1
  expect_text_at 5 8 "Error code: 8"
  [ "$(cat "$destination")" = "OLD DESTINATION" ] || fail "the old destination should be left as it was"
  stop_session
fi

# No free file descriptor (prlimit --nofile on the running tramo, down to
# the lowest descriptor it does not use): a directory that cannot be opened
# is no empty directory. The listing says "Error code: 4" (too many open
# files) and the program goes on; the destination's directory, or the
# validity pass's, ends it on the fatal error screen with that code.
no_free_descriptor() {
  local pid=$1 free=0
  while [ -e "/proc/$pid/fd/$free" ]; do free=$((free + 1)); done
  prlimit --pid "$pid" --nofile=$free:$free
}
# The sanitizers' own checks (the type of a virtual call) open a pipe to
# probe memory, and without a free descriptor report a fault that is not
# there.
if ldd "$TRAMO" | grep -q libasan; then
  echo "skipped under the sanitizers: no free file descriptor"
else
  rm -rf "$DRIVE_C/XFERFILE"
  system_file mac "$DRIVE_C/BIG.VTB" --names X --cases 10
  for step in listing destination validity; do
    start_tramo
    wait_for_menu
    pid=$(tramo_pid)
    case $step in
      listing)
        send 3
        wait_for "Enter search string:"
        no_free_descriptor "$pid"
        send Enter
        wait_for "Press any key to continue..."
        expect_text_at 4 5 "Error code: 4"
        send Space
        wait_for_menu
        send 9
        expect_orderly_end 0
        ;;
      destination | validity)
        send 1
        wait_for "Enter Y or N (or Esc to start over):"
        [ $step = destination ] && no_free_descriptor "$pid"
        send n
        wait_for "Enter drive (or Esc to start over):"
        send c
        wait_for 'Enter directory (Default=\XFERFILE):'
        send Enter
        if [ $step = validity ]; then
          wait_for "Enter match string:"
          no_free_descriptor "$pid"
          send Enter
        fi
        expect_orderly_end 1
        expect_text_at 5 8 "Error code: 4"
        ;;
    esac
    stop_session
  done
fi

echo PASS
