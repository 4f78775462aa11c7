# Other users and other programs around a transfer (needs root: useradd).
# - A destination directory that a second user owns, mode 0777, inside a
#   sticky world-writable directory: every file is skipped with a notice and
#   nothing lands there.
# - The second user holds a flock lock on an existing destination through a
#   handle open for reading: the file is replaced all the same.
# - Another program appends to the source while it is read: the file is
#   skipped with a notice and nothing is written for it.
source "$(dirname "$0")/lib.sh"
needs_root "add a user"

user=tramo21b
userdel -r "$user" 2>/dev/null || true
useradd --no-create-home --shell /usr/sbin/nologin "$user" || fail "cannot add the user $user (needs root)"
# Removed on every way out, after the programs that run as it.
trap 'cleanup; userdel "$user" 2>/dev/null || true' EXIT
# The second user must reach the files.
chmod 755 "$E2E_DIR"
mkdir -m 1777 "$E2E_DIR/flag"

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --size 40000000
system_file mac "$DRIVE_C/SMALL.VTB" --names X,Y --cases 30
mkdir "$E2E_DIR/pc"
(cd "$DRIVE_C" && "$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" BIG.VTB SMALL.VTB >/dev/null)

# Another user's directory in a sticky one.
mkdir -m 1777 "$DRIVE_C/SHARED"
runuser -u "$user" -- mkdir -m 0777 "$DRIVE_C/SHARED/XFERFILE"
start_tramo
wait_for_menu
open_transfer 1 '\SHARED\XFERFILE' ""
send Space
wait_for "DONE!" 30
# Each notice takes two rows, the oldest scrolling away.
expect_text_at 4 7 "Skipped SMALL.VTB: the destination directory belongs to another user"
expect_text_at 4 8 "  ($user) and everyone may write in it."
expect_text_at 4 6 "  ($user) and everyone may write in it."
[ -z "$(ls -A "$DRIVE_C/SHARED/XFERFILE")" ] || fail "nothing should land in another user's directory"
send Space
wait_for_menu

# The second user's lock on a destination, taken on a handle for reading.
mkdir "$DRIVE_C/XFERFILE"
printf 'OLD' >"$DRIVE_C/XFERFILE/SMALL.VTB"
chmod 644 "$DRIVE_C/XFERFILE/SMALL.VTB"
setpriv --reuid="$user" --regid="$user" --clear-groups /usr/bin/python3 - "$DRIVE_C/XFERFILE/SMALL.VTB" "$E2E_DIR/flag/locked" <<'END_OF_HOLDER' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
os.close(os.open(sys.argv[2], os.O_CREAT | os.O_WRONLY, 0o644))
while True:
    time.sleep(60)
END_OF_HOLDER
holder=$!
E2E_BACKGROUND+=("$holder")
wait_until 10 "the lock is held" test -e "$E2E_DIR/flag/locked"
open_transfer 1 "" SMALL
send Space
wait_for "DONE!"
screen | grep -qF "Skipped" && fail "another user's lock should not keep the file from being replaced"
cmp "$E2E_DIR/pc/SMALL.VTB" "$DRIVE_C/XFERFILE/SMALL.VTB" || fail "SMALL.VTB should be the whole translation"
send Space
wait_for_menu

# The source grows while it is read: another program appends to it while
# tramo waits at the stop question after case 1 (the x typed ahead).
rm -rf "$DRIVE_C/XFERFILE"
open_transfer 1 "" ""
send Space x
wait_for "Stop? (Y/N):"
head -c 4096 /dev/zero >>"$DRIVE_C/BIG.VTB"
send n
wait_for "DONE!" 30
wait_for "Skipped BIG.VTB: it changed while it was read."
[ "$(ls -A "$DRIVE_C/XFERFILE")" = SMALL.VTB ] ||
  fail "XFERFILE should hold SMALL.VTB only: $(ls -A "$DRIVE_C/XFERFILE" | tr '\n' ' ')"
cmp "$E2E_DIR/pc/SMALL.VTB" "$DRIVE_C/XFERFILE/SMALL.VTB" || fail "SMALL.VTB should be the whole translation"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
echo PASS
