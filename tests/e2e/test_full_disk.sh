# Full disks on small loop-mounted ext4 images (needs root: mount, chattr).
# 1. A directory that lets files be made but none removed (chattr +a) is
#    refused up front, with its reason, whatever room it has; once it is an
#    ordinary full directory, a header that cannot be written goes to a
#    temporary file, which leaves nothing behind: the fatal error screen,
#    and no file under the name.
# 2. Replacing a file needs room for both until the new one takes the name:
#    a replacement that does not fit ends on the full-disk fatal screen,
#    with the whole cases written so far under the name, as after any full
#    disk (synced before it took the name, the directory after), and no
#    temporary file left.
source "$(dirname "$0")/lib.sh"
needs_root "mount ext4 images and make a directory append-only"

full="$DRIVE_C/FULL" tight="$DRIVE_C/TIGHT"
mkdir "$full" "$tight"
for image in full tight; do
  truncate -s 8M "$E2E_DIR/$image.img"
  mkfs.ext4 -q "$E2E_DIR/$image.img"
done
mount -o loop "$E2E_DIR/full.img" "$full" || fail "cannot mount an ext4 image (needs root)"
mount -o loop,commit=300 "$E2E_DIR/tight.img" "$tight" || fail "cannot mount an ext4 image (needs root)"  # journal: see below
copy_loop=""
# Each step of the clean-up may find nothing to do: under set -e a step
# that fails would end the trap before the rest.
trap 'stop_tramos; chattr -a "$full" 2>/dev/null || true; umount "$full" "$tight" 2>/dev/null || true
  umount "$E2E_DIR/copy" 2>/dev/null || true; [ -z "$copy_loop" ] || losetup -d "$copy_loop" 2>/dev/null || true
  cleanup' EXIT
chattr +a "$full"
# Every block taken: the big pieces first, then the last few one by one,
# until the file system itself says no block is free (statvfs, after a
# sync has settled what write-back held back) but those ext4 keeps for its
# own metadata, which no file gets.
kept_back=$(cat "/sys/fs/ext4/$(basename "$(findmnt -n -o SOURCE "$full")")/reserved_clusters" 2>/dev/null || echo 0)
fillers=0
until sync -f "$full" && (($(stat -f -c %f "$full") <= kept_back)); do
  ((++fillers <= 20)) || fail "the image still has $(stat -f -c %f "$full") blocks free after 20 fillers ($kept_back kept back)"
  dd if=/dev/zero of="$full/FILLER$fillers" bs=$((fillers == 1 ? 65536 : 1024)) status=none 2>/dev/null || true
done

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --cases 40
start_tramo
wait_for_menu
open_transfer 1 '\FULL' BIG
expect_row 15 "$(validity_row BIG.VTB TRUE)"
send Space
wait_for "DONE!" 30
expect_text_at 4 6 "Skipped BIG.VTB: the destination directory is append-only."
made=""
for ((i = 1; i <= fillers; i++)); do [ ! -e "$full/FILLER$i" ] || made+="FILLER$i "; done
[ "$(ls -A "$full" | grep -v lost+found | sort -V | tr '\n' ' ')" = "$made" ] ||
  fail "the append-only directory should hold its fillers only ($made): $(ls -A "$full")"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
stop_session
chattr -a "$full"
start_tramo
wait_for_menu
open_transfer 1 '\FULL' BIG
expect_row 15 "$(validity_row BIG.VTB TRUE)"
send Space
wait_for "EXIT="
[ "$(screen | grep -o "EXIT=.*")" = "EXIT=1 TTY=same" ] || fail "tramo should end on the fatal error screen"
wait_for "your disk is full, or,"
wait_for "STOP - Program terminated."
[ -z "$(ls -A "$full" | grep -v -x -e lost+found -e 'FILLER[0-9]*')" ] ||
  fail "the full directory should hold its fillers only: $(ls -A "$full")"
stop_session

# 2. An old file of 4 MB, a translation of some 4 MB, about 6 MB free.
rm "$DRIVE_C/BIG.VTB"
system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --size 4000000
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$DRIVE_C/BIG.VTB" >/dev/null
head -c 4000000 /dev/urandom >"$tight/BIG.VTB"
cp "$tight/BIG.VTB" "$E2E_DIR/old"
sync
# The order of its syncs and names is logged (tests/support/preload/output_syncs.cpp).
TRAMO_SYNC_LOG=$E2E_DIR/syncs
start_tramo
wait_for_menu
open_transfer 1 '\TIGHT' BIG
send Space
wait_for "EXIT=" 30
[ "$(screen | grep -o "EXIT=.*")" = "EXIT=1 TTY=same" ] || fail "tramo should end on the fatal error screen"
wait_for "Error code: 101"
[ "$(ls -A "$tight" | grep -v lost+found)" = BIG.VTB ] || fail "TIGHT should hold BIG.VTB only: $(ls -A "$tight")"
read -r header record < <(header_and_record "$E2E_DIR/pc/BIG.VTB")
size=$(stat -c %s "$tight/BIG.VTB")
(((size - header) % record == 0)) || fail "$size bytes are no header and whole cases"
expect_cases "$tight/BIG.VTB" "$E2E_DIR/pc/BIG.VTB" $(((size - header) / record)) without
# What the fatal error keeps was synced before it took the name, and
# TIGHT after.
/usr/bin/python3 "$(dirname "$0")/../support/preload/check_output_syncs.py" "$TRAMO_SYNC_LOG" "$tight/BIG.VTB" ||
  fail "the cases kept after the full disk were synced and named out of order (above)"
# On the disk too, as a power cut right after the fatal screen leaves it:
# a copy of the image as its loop device has written it, on a loop device
# of its own, holds the same file.
cp --sparse=always "$E2E_DIR/tight.img" "$E2E_DIR/tight-copy.img"
copy_loop=$(losetup -f --show "$E2E_DIR/tight-copy.img") || fail "cannot set up a loop device for the copy"
mkdir "$E2E_DIR/copy"
mount "$copy_loop" "$E2E_DIR/copy" || fail "the copy of the image does not mount"
cmp "$tight/BIG.VTB" "$E2E_DIR/copy/BIG.VTB" || fail "the cases kept after the full disk should be on the disk"
stop_session
echo PASS
