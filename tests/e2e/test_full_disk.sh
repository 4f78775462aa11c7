# A header that cannot be written on a full disk, in a directory that lets
# files be made but none removed (chattr +a) on a small loop-mounted ext4
# image: the header goes out in one transfer, fails, and the file it was
# written to, which cannot be removed, is left empty and the fatal error
# screen says so. Needs root (mount, chattr).
source "$(dirname "$0")/lib.sh"

full="$DRIVE_C/FULL"
mkdir "$full"
truncate -s 8M "$E2E_DIR/full.img"
mkfs.ext4 -q "$E2E_DIR/full.img"
mount -o loop "$E2E_DIR/full.img" "$full" || fail "cannot mount an ext4 image (needs root)"
trap 'chattr -a "$full" 2>/dev/null; umount "$full" 2>/dev/null; cleanup' EXIT
chattr +a "$full"
# Every block taken: the big pieces first, then the last few one by one.
dd if=/dev/zero of="$full/FILLER1" bs=64k status=none 2>/dev/null || true
dd if=/dev/zero of="$full/FILLER2" bs=1k status=none 2>/dev/null || true
sync

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --cases 40
start_tramo
wait_for_menu
open_transfer 1 '\FULL' BIG
expect_row 15 "$(validity_row BIG.VTB TRUE)"
send Space
wait_for "EXIT="
[ "$(screen | grep -o "EXIT=.*")" = "EXIT=1 TTY=same" ] || fail "tramo should end on the fatal error screen"
wait_for "It could not be removed and was left empty:"
wait_for 'C:\FULL\BIG.VTB'
wait_for "STOP - Program terminated."
[ -f "$full/BIG.VTB" ] || fail "the destination cannot be removed, so it should still be there"
[ "$(stat -c %s "$full/BIG.VTB")" = 0 ] || fail "the destination should be left empty: $(stat -c %s "$full/BIG.VTB") bytes"
stop_session
echo PASS
