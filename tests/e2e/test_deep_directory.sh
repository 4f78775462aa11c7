# A working directory deeper than the host's PATH_MAX (4096 bytes): tramo
# reaches every file relative to directory handles, so the valid file is
# judged TRUE and translated whole into its XFERFILE there.
source "$(dirname "$0")/lib.sh"

system_file mac "$E2E_DIR/BIG.VTB" --names X,Y --cases 50
mkdir "$E2E_DIR/pc"
"$VTBTOOL" convert --to pc -o "$E2E_DIR/pc" "$E2E_DIR/BIG.VTB" >/dev/null
# 45 directories of 95 characters under drive C: some 4400 bytes.
deep=$DRIVE_C
for _ in {1..45}; do deep=$deep/$(printf 'd%.0s' {1..95}); done
mkdir -p "$deep"
(cd_steps "$deep" && cp "$E2E_DIR/BIG.VTB" BIG.VTB) || fail "cannot put the source into the deep directory"
((${#deep} > 4096)) || fail "the directory should be deeper than PATH_MAX: ${#deep} bytes"

DRIVE_C=$deep
start_tramo
wait_for_menu
open_transfer 1 "" BIG
expect_row 15 "$(validity_row BIG.VTB TRUE)"
send Space
wait_for "DONE!"
(cd_steps "$deep" && cmp XFERFILE/BIG.VTB "$E2E_DIR/pc/BIG.VTB") || fail "the translation in the deep directory differs"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
echo PASS
