# The memory and descriptor limits, set with prlimit on the running tramo:
# no memory for the translation's buffers and no free file descriptor end
# on the fatal error screen with their codes, the old destination as it was.
# Not under the sanitizers (the test is skipped there, exit 77): a build
# with AddressSanitizer reserves terabytes of address space at start, so no
# address-space limit can be set above it and below what a translation
# needs, and the sanitizers' own checks (the type of a virtual call) open a
# pipe to probe memory, so without a free descriptor they report a fault
# that is not there.
source "$(dirname "$0")/lib.sh"

if [[ $(ldd "$TRAMO") == *libasan* ]]; then
  echo "SKIPPED: under the sanitizers, whose runtime reserves the address space and probes memory through a pipe"
  exit 77
fi

destination="$DRIVE_C/XFERFILE/BIG.VTB"

# Out of memory: with the address space held, at the validity table, to
# 1.5 MiB above what tramo uses there, the header is judged again (1 MiB
# that is given back), but the translation's buffers (2 MiB) cannot be had.
# That is found before the destination is created: the old one stays as it
# was, and tramo ends on the fatal error screen (code 8), not as a program
# that could not run.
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

echo PASS
