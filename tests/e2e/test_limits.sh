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
echo PASS
