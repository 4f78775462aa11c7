# What a power cut would leave, on a loop-mounted ext4 image (needs root):
# right after tramo says it is done, or after it is killed, the image's
# blocks are copied as they are (what the loop device has written to its
# file, nothing of the page cache above it) and the copy is mounted, its
# journal replayed as after a crash.
# - DONE! comes only once the output is on the disk: the copy holds it whole.
# - A stop with S keeps the header and the whole cases so far, on the disk.
# - SIGKILL or SIGTERM after Y at the overwrite warning, while the cases go
#   out or at the stop question: the old file is byte-identical on the disk
#   and in the copy, and no temporary file is left in either.
source "$(dirname "$0")/lib.sh"
needs_root "set up loop devices and mount ext4 images"

truncate -s 384M "$E2E_DIR/disk.img"
mkfs.ext4 -q "$E2E_DIR/disk.img"
loop=$(losetup -f --show "$E2E_DIR/disk.img") || fail "cannot set up a loop device (needs root)"
# The journal is committed only when a program syncs (or after 300 s), so
# what tramo did not sync is not on the disk yet.
mount -o commit=300 "$loop" "$DRIVE_C" || fail "cannot mount an ext4 image (needs root)"
mkdir "$E2E_DIR/copy"
# Each copy gets a file and a loop device of its own, detached here: a loop
# device left attached (a mount namespace beside this test may hold one)
# is never taken for a newer copy.
copies=0 copy_loop=""
unmount_copy() {
  umount "$E2E_DIR/copy" 2>/dev/null || true
  [ -z "$copy_loop" ] || losetup -d "$copy_loop" 2>/dev/null || true
  copy_loop=""
}
unmount_all() {
  unmount_copy
  umount --lazy "$DRIVE_C" 2>/dev/null || true
  losetup -d "$loop" 2>/dev/null || true
}
trap 'stop_tramos; unmount_all; cleanup' EXIT

system_file mac "$DRIVE_C/BIG.VTB" --names X,Y --size 100000000
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$DRIVE_C/BIG.VTB" >/dev/null
full="$E2E_DIR/pc/BIG.VTB"
destination="$DRIVE_C/XFERFILE/BIG.VTB"
copied="$E2E_DIR/copy/XFERFILE/BIG.VTB"
sync

# power_cut: copies the image as the disk holds it now and mounts the copy
# at $E2E_DIR/copy.
power_cut() {
  unmount_copy
  rm -f "$E2E_DIR"/copy.*.img
  local image="$E2E_DIR/copy.$((++copies)).img"
  cp --sparse=always "$E2E_DIR/disk.img" "$image"
  copy_loop=$(losetup -f --show "$image") || fail "cannot set up a loop device for the copy"
  mount "$copy_loop" "$E2E_DIR/copy" || fail "the copy of the image does not mount"
}

# only_the_destination DIRECTORY: DIRECTORY holds BIG.VTB and nothing else.
only_the_destination() {
  [ "$(ls -A "$1")" = BIG.VTB ] || fail "$1 should hold BIG.VTB only: $(ls -A "$1" | tr '\n' ' ')"
}

# A whole translation, then DONE!.
start_tramo
wait_for_menu
open_transfer 1 "" BIG
send Space
wait_for "DONE!" 60
power_cut
cmp "$full" "$copied" || fail "after DONE! the disk should hold the whole translation"
cmp "$full" "$destination" || fail "the destination should be the whole translation"
send Space
wait_for_menu

# S after case 1: the header and that case, without the trailer.
open_transfer 1 "" BIG
send Space y s
wait_for "DONE!" 60
power_cut
expect_cases "$copied" "$full" 1 without
expect_cases "$destination" "$full" 1 without
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
stop_session

# The old destination, on the disk before each run.
printf 'THE OLD DESTINATION, ON THE DISK' >"$destination"
cp "$destination" "$E2E_DIR/old"
sync

# signal | when: "cases" while they go out (tramo held at its second write,
# past the header), "question" at the stop question
runs=("KILL cases" "TERM cases" "KILL question" "TERM question")
for run in "${runs[@]}"; do
  read -r signal moment <<<"$run"
  start_tramo
  wait_for_menu
  pid=$(tramo_pid)
  send 1
  wait_for "Enter Y or N (or Esc to start over):"
  send y
  wait_for "Enter drive (or Esc to start over):"
  send c
  wait_for 'Enter directory (Default=\XFERFILE):'
  send Enter
  wait_for "Enter match string:"
  send -l BIG
  send Enter
  wait_for "Press any key to continue..." 30
  send Space
  wait_for 'C:\XFERFILE\BIG.VTB exists. Overwrite? Y/N:'
  send y
  wait_for "Press any key to continue..."
  if [ "$moment" = question ]; then
    # The x typed ahead opens the stop question after case 1.
    send Space x
    wait_for "Stop? (Y/N):"
    pause_tramo
  else
    hold_among_cases "$run"
  fi
  kill -"$signal" "$pid"
  resume_tramo 2>/dev/null || true
  wait_until 10 "tramo has ended" eval '! kill -0 "$pid" 2>/dev/null'
  cmp "$E2E_DIR/old" "$destination" || fail "$run: the old destination should be as it was"
  only_the_destination "$DRIVE_C/XFERFILE"
  power_cut
  cmp "$E2E_DIR/old" "$copied" || fail "$run: the old destination should be as it was on the disk"
  only_the_destination "$E2E_DIR/copy/XFERFILE"
  stop_session
done
echo PASS
