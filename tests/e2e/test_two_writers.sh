# Two programs writing one destination never mix bytes: each tramo writes a
# temporary file of its own, and the name ends on one whole translation,
# that of the last to finish. A lock another program holds on the old file
# never stops its replacement. First two real tramo sessions, A waiting in
# its stop question after case 1 while B translates the same file into the
# same destination; then another program holding the destination's lock.
source "$(dirname "$0")/lib.sh"

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --size 20000000
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$DRIVE_C/BIG.VTB" >/dev/null
full="$E2E_DIR/pc/BIG.VTB"
destination="$DRIVE_C/XFERFILE/BIG.VTB"

# A: the key typed ahead with the validity table's opens the stop question
# at the first look at the keyboard, after case 1.
SESSION=a
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space x
wait_for "Stop? (Y/N):"
[ -e "$destination" ] && fail "A's destination should have no name before it is done"

# B, meanwhile: the same file into the same destination, written whole.
SESSION=b
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space
wait_for "DONE!"
screen | grep -qF "Skipped" && fail "B should have written its destination"
cmp "$full" "$destination" || fail "B's destination should be the whole translation"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"

# A goes on and replaces it with its own whole translation.
SESSION=a
before=$(stat -c %i "$destination")
send n
wait_for "DONE!"
screen | grep -qF "Skipped" && fail "A should have written its destination"
cmp "$full" "$destination" || fail "A's destination should be the whole translation"
[ "$(stat -c %i "$destination")" != "$before" ] || fail "A's file should have taken the name"
[ "$(ls -A "$DRIVE_C/XFERFILE")" = BIG.VTB ] || fail "XFERFILE should hold BIG.VTB only: $(ls -A "$DRIVE_C/XFERFILE")"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"

# Another program holds a flock lock on the destination (on a handle open
# for reading only): tramo replaces the file all the same, and the holder
# keeps reading the old one.
printf 'OLD DESTINATION' >"$destination"
python3 - "$destination" "$E2E_DIR/locked" <<'END_OF_HOLDER' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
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
screen | grep -qF "Skipped" && fail "a lock on the old file should not keep it from being replaced"
cmp "$full" "$destination" || fail "the destination should be the whole translation"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
echo PASS
