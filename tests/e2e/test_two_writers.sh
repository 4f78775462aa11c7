# Two programs writing one destination: the one that holds it (its lock taken
# before the file was emptied) writes it whole; the other skips it with a
# notice and changes nothing of it. First two real tramo sessions, A waiting
# in its stop question after case 1 while B translates the same file into the
# same destination; then another program holding the destination's lock.
source "$(dirname "$0")/lib.sh"

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --size 20000000
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$DRIVE_C/BIG.VTB" >/dev/null
full="$E2E_DIR/pc/BIG.VTB"
destination="$DRIVE_C/XFERFILE/BIG.VTB"
skipped="Skipped BIG.VTB: it is being written by another program."

# A: the key typed ahead with the validity table's opens the stop question
# at the first look at the keyboard, after case 1.
SESSION=a
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space x
wait_for "Stop? (Y/N):"
cp "$destination" "$E2E_DIR/held"

# B, meanwhile: the same file into the same destination.
SESSION=b
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space
wait_for "DONE!"
wait_for "$skipped"
expect_text_at 4 5 "FILES DONE :  1"
cmp "$E2E_DIR/held" "$destination" || fail "B changed the destination A holds"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"

# A goes on and writes the whole translation, nothing of B's in it.
SESSION=a
send n
wait_for "DONE!"
screen | grep -qF "$skipped" && fail "A should have written its destination"
cmp "$full" "$destination" || fail "A's destination should be the whole translation"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"

# Another program holds a flock lock on the destination (as vtbtool does
# while it writes an output):
# tramo leaves the file as it was. When the lock is gone, it is written.
printf 'OLD DESTINATION' >"$destination"
python3 - "$destination" "$E2E_DIR/locked" <<'END_OF_HOLDER' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
while True:
    time.sleep(60)
END_OF_HOLDER
holder=$!
E2E_BACKGROUND+=("$holder")
wait_until 10 "the lock is held" test -e "$E2E_DIR/locked"
SESSION=c
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space
wait_for "DONE!"
wait_for "$skipped"
[ "$(cat "$destination")" = "OLD DESTINATION" ] || fail "a destination another program holds should be left as it was"
send Space
wait_for_menu
kill "$holder"
wait "$holder" 2>/dev/null || true
open_transfer 1 "" BIG
send Space
wait_for "DONE!"
screen | grep -qF "$skipped" && fail "a destination no one holds should be written"
cmp "$full" "$destination" || fail "the destination should be the whole translation"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
echo PASS
