# Memory does not grow with a file's length: the peak resident memory
# (VmHWM) of tramo translating, and of vtbtool converting and exporting, a
# file of 8 MB and one of 64 MB differ by far less than the files do.
source "$(dirname "$0")/lib.sh"

# A build with AddressSanitizer keeps freed memory in quarantine, which
# grows with the number of allocations over a run, whatever their size.
if [[ $(ldd "$TRAMO") == *libasan* ]]; then
  echo "SKIPPED: under the sanitizers, whose quarantine keeps freed memory"
  exit 77
fi

# A tenth of the 56 MB between the two files: more than the threads of an
# export vary by from run to run (some 2 MB), far less than a buffer that
# grew with the file.
GROWTH_LIMIT_KIB=5600

# peak_kib COMMAND...: the VmHWM of COMMAND run to its end (its ru_maxrss).
peak_kib() {
  /usr/bin/python3 -c 'import os, subprocess, sys
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
sys.exit(f"{sys.argv[1:]} failed") if status else print(usage.ru_maxrss)' "$@"
}

# expect_flat WHAT SMALL LARGE: the peaks in KiB of the two runs.
expect_flat() {
  echo "$1: peak $2 KiB for 8 MB, $3 KiB for 64 MB"
  (($3 - $2 <= GROWTH_LIMIT_KIB)) || fail "$1: the peak grew by $(($3 - $2)) KiB from the 8 MB file to the 64 MB one"
}

mkdir "$E2E_DIR/small" "$E2E_DIR/large"
system_file mac "$E2E_DIR/small/BIG.VTB" --names X,Y,Z --size 8000000
system_file mac "$E2E_DIR/large/BIG.VTB" --names X,Y,Z --size 64000000

declare -A peak
for size in small large; do
  peak[convert.$size]=$(peak_kib "$VTBTOOL" convert -q --to pc -o "$E2E_DIR/$size/out" "$E2E_DIR/$size/BIG.VTB")
  # Two formatting threads: the export's blocks in flight (twice the threads
  # and two) are then all taken by the smaller file too, on any machine, so
  # that what is compared is growth with the file, not a bound reached by one.
  peak[export.$size]=$(peak_kib "$VTBTOOL" export -q --threads 2 -o "$E2E_DIR/$size/BIG.CSV" "$E2E_DIR/$size/BIG.VTB")
  # tramo, at the DONE! screen after the whole translation.
  rm -f "$DRIVE_C/BIG.VTB"
  ln "$E2E_DIR/$size/BIG.VTB" "$DRIVE_C/BIG.VTB"
  rm -rf "$DRIVE_C/XFERFILE"
  start_tramo
  wait_for_menu
  open_transfer 1 "" BIG
  send Space
  wait_for "DONE!" 60
  peak[tramo.$size]=$(awk '/^VmHWM:/ { print $2 }' "/proc/$(tramo_pid)/status")
  stop_session
done
for what in convert export tramo; do expect_flat "$what" "${peak[$what.small]}" "${peak[$what.large]}"; done
echo PASS
