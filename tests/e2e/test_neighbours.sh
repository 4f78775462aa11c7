# Among neighbours (needs root: other users, mount namespaces, setfacl):
# a second user, an unused uid and gid taken with setpriv, who may write
# somewhere on the way to an output, aims every front end at the runner's
# own files, and none follows.
# 1. A table over the front ends (vtbtool convert, export, --codebook and
#    salvage, vortab.convert, vortab.write and vortab.salvage, write_vtb,
#    tramo with a typed destination): a symbolic link of that user in their world-writable
#    directory and in a group-shared one, and a directory to make under
#    theirs. Each is refused with its reason, and the runner's files keep
#    their bytes (hashed before and after).
# 2. Without /proc (an empty tmpfs over it in a mount namespace), run by a
#    user of a shared group in a group-shared directory, while the second
#    user, of that group too, swaps every new entry there for a link to the
#    runner's file as soon as inotify shows it: the outputs are whole, the
#    victim untouched.
# 3. Who may read: a source readable through its group or an ACL gives an
#    output no one else may read; a directory's default ACL is not inherited.
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root (other users, mount namespaces)"
  exit 77
fi

BUILD=$(dirname "$TRAMO")
export PYTHONPATH="$BUILD/python" PYTHONDONTWRITEBYTECODE=1 R_LIBS="$BUILD/r"
other=64041 runner=64042 group=64043
as_other() { setpriv --reuid=$other --regid=$other --groups=$group -- "$@"; }
as_runner() { setpriv --reuid=$runner --regid=$runner --groups=$group -- "$@"; }
chmod 755 "$E2E_DIR"
# Copies the other users may run: the build may lie where only root enters.
cp "$VTBTOOL" "$E2E_DIR/vtbtool"
cp -r "$BUILD/python" "$E2E_DIR/python"
cd "$DRIVE_C"
system_file mac S.VTB --names X,Y --cases 30
# The runner's own files, which must keep their bytes.
mkdir -m 700 home
echo "the runner's own" >home/S.VTB
echo "the runner's own" >home/S.CSV
echo "the runner's own" >home/book.json
victim() { find "$DRIVE_C/home" -type f -exec sha256sum {} + | sort; ls -A "$DRIVE_C/home"; }
before=$(victim)

# The second user's world-writable directory, and a group-shared one.
mkdir -m 777 theirs && chown $other:$other theirs
mkdir -m 2775 shared && chown 0:$group shared
as_other ln -s "$DRIVE_C/home" theirs/link
as_other ln -s "$DRIVE_C/home" shared/link

have_python=no have_r=no sanitized=no
# A sanitized build: the interpreters would need its runtime preloaded, and
# the runtime cannot start without /proc.
[[ $(ldd "$VTBTOOL") == *libasan* ]] && sanitized=yes
if [ $sanitized = no ]; then
  /usr/bin/python3 -c 'import vortab' 2>/dev/null && have_python=yes
  [ -d "$BUILD/r/vortab" ] && have_r=yes
fi
# front end, destination (a directory) -> the command's words and output
run_front() {
  local front=$1 to=$2
  case $front in
    convert) "$VTBTOOL" convert -q --force -o "$to" S.VTB ;;
    export) "$VTBTOOL" export --force -o "$to/S.CSV" S.VTB ;;
    codebook) "$VTBTOOL" export --force -o "$E2E_DIR/tables/" --codebook "$to/book.json" S.VTB ;;
    salvage) "$VTBTOOL" salvage -q --force -o "$to" S.VTB ;;
    py.salvage) /usr/bin/python3 -c 'import sys, vortab
try:
    vortab.salvage("S.VTB", sys.argv[1], overwrite=True)
except PermissionError as e:
    sys.exit("PermissionError: %s" % e)' "$to" ;;
    py.convert) /usr/bin/python3 -c 'import sys, vortab
try:
    vortab.convert("S.VTB", sys.argv[1], overwrite=True)
except PermissionError as e:
    sys.exit("PermissionError: %s" % e)' "$to" ;;
    py.write) /usr/bin/python3 -c 'import sys, vortab
try:
    vortab.write(sys.argv[1] + "/S.VTB", {"X": [1.0], "Y": [2.0]}, form="pc", overwrite=True)
except PermissionError as e:
    sys.exit("PermissionError: %s" % e)' "$to" ;;
    write_vtb) Rscript --vanilla -e 'a <- commandArgs(TRUE)
r <- tryCatch(vortab::write_vtb(data.frame(X = 1, Y = 2), file.path(a[1], "S.VTB"), form = "pc", overwrite = TRUE),
  vortab_host_error = function(e) { message("vortab_host_error: ", conditionMessage(e)); quit(status = 1) })' "$to" ;;
  esac
}

fronts=(convert export codebook salvage)
[ $have_python = yes ] && fronts+=(py.convert py.write py.salvage) || echo "note: vortab for Python not built: its rows not run"
[ $have_r = yes ] && fronts+=(write_vtb) || echo "note: vortab for R not built: its row not run"
# destination | what the refusal must say
cases=(
  "theirs/link|a symbolic link of another user ($other) in a directory everyone may write: not followed"
  "shared/link|a symbolic link of another user ($other) in a directory the group $group may write: not followed"
  "theirs/new/sub|belongs to another user ($other) and everyone may write in it: no directory is made there"
)
for front in "${fronts[@]}"; do
  for c in "${cases[@]}"; do
    to=${c%%|*} words=${c#*|}
    # Only vtbtool's -o makes the directories it names.
    [ $to = theirs/new/sub ] && [ $front != convert ] && [ $front != export ] && [ $front != salvage ] && continue
    set +e
    err=$(run_front "$front" "$to" 2>&1 >/dev/null)
    status=$?
    set -e
    [ $status != 0 ] || fail "$front into $to: should fail"
    [[ $err == *"$words"* ]] || fail "$front into $to: the refusal should say \"$words\": $err"
    [ "$(victim)" = "$before" ] || fail "$front into $to: the runner's files changed"
    [ ! -e theirs/new ] || fail "$front into $to: a directory was made in another user's directory"
  done
done
[[ $(run_front convert theirs/link 2>&1) == "vtbtool: theirs/link: a symbolic link"* ]] ||
  fail "vtbtool should name the component"

# tramo: a typed destination through the link, skipped with its reason.
start_tramo
wait_for_menu
open_transfer 1 '\THEIRS\LINK' S
send Space
wait_for "DONE!" 30
expect_text_at 4 6 "Skipped S.VTB: the destination path holds a link of another user ($other)"
[ "$(victim)" = "$before" ] || fail "tramo: the runner's files changed"
send Space
wait_for_menu
# A destination to make inside the neighbour's directory is not made.
open_transfer 1 '\THEIRS\NEW' S
send Space
wait_for "DONE!" 30
expect_text_at 4 6 "Skipped S.VTB: the destination directory would be made where everyone"
expect_text_at 4 7 "  may write (another user's, $other)."
[ ! -e theirs/NEW ] || fail "tramo made a directory in another user's directory"
send Space
wait_for_menu
send 9
wait_for "EXIT=0"
stop_session

# 2. Without /proc, a group-shared directory, a neighbour swapping whatever
# appears there for a link to the runner's file.
mkdir -m 2770 pool && chown 0:$group pool
mkdir -m 755 "$E2E_DIR/run" && chown $runner:$runner "$E2E_DIR/run"
echo "the runner's own" >"$E2E_DIR/run/mine" && chown $runner "$E2E_DIR/run/mine"
cp S.VTB "$E2E_DIR/run/S.VTB" && chown $runner "$E2E_DIR/run/S.VTB"
mine=$(sha256sum <"$E2E_DIR/run/mine")
cat >"$E2E_DIR/swapper.py" <<'EOF'
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
directory, target = sys.argv[1], sys.argv[2]
fd = libc.inotify_init()
libc.inotify_add_watch(fd, directory.encode(), 0x100 | 0x80)  # IN_CREATE | IN_MOVED_TO
sys.stdout.write("watching\n"); sys.stdout.flush()
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        _, _, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
        at += 16 + length
        path = os.path.join(directory, name)
        try:
            os.rename(path, path + ".away")
            os.symlink(target, path)
        except OSError:
            pass
EOF
setpriv --reuid=$other --regid=$other --groups=$group -- \
  /usr/bin/python3 "$E2E_DIR/swapper.py" "$DRIVE_C/pool" "$E2E_DIR/run/mine" >"$E2E_DIR/swapper.out" &
swapper=$!
E2E_BACKGROUND+=($swapper)
until grep -q watching "$E2E_DIR/swapper.out" 2>/dev/null; do sleep 0.05; done
no_proc() {
  if [ $sanitized = yes ]; then "$@"; else unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"; fi
}
[ $sanitized = no ] || echo "note: a sanitized build: the swapper's rounds run with /proc"
for i in 1 2 3 4 5 6 7 8; do
  (cd "$E2E_DIR/run" && no_proc setpriv --reuid=$runner --regid=$runner --groups=$group -- \
    "$E2E_DIR/vtbtool" convert -q --force -o "$DRIVE_C/pool" S.VTB) 2>/dev/null || true
  if [ $have_python = yes ]; then
    (cd "$E2E_DIR/run" && PYTHONPATH="$E2E_DIR/python" no_proc setpriv --reuid=$runner --regid=$runner \
      --groups=$group -- /usr/bin/python3 -c \
      'import vortab; vortab.convert("S.VTB", "'"$DRIVE_C/pool"'/P.VTB", overwrite=True)') 2>/dev/null || true
  fi
  [ "$(sha256sum <"$E2E_DIR/run/mine")" = "$mine" ] || fail "round $i: the runner's file was overwritten"
done
for out in S.VTB P.VTB; do
  [ -e "pool/$out" ] || continue
  [ -L "pool/$out" ] && continue  # the neighbour's own link, put at the name after it was given
  [ "$(stat -c %u "pool/$out")" = "$runner" ] || fail "pool/$out is not the runner's"
done
[ "$(sha256sum <"$E2E_DIR/run/mine")" = "$mine" ] || fail "the runner's file was overwritten"
kill $swapper && wait $swapper 2>/dev/null || true
# The neighbour did swap what appeared there (the outputs, the private
# directories), and nothing of it reached the runner's file.
swaps=$(ls -A pool | grep -c '\.away$' || true)
[ "$swaps" -gt 0 ] || fail "the neighbour swapped nothing: the stress did not stress"
echo "note: the neighbour swapped $swaps entries in 8 rounds"

# 3. Who may read. A source of another user, 0640 in a group the runner
# belongs to: the output keeps its group bits only in that group.
mkdir -m 755 "$E2E_DIR/modes" && chown $runner "$E2E_DIR/modes"
cp S.VTB "$E2E_DIR/modes/G.VTB" && chown $other:$group "$E2E_DIR/modes/G.VTB" && chmod 640 "$E2E_DIR/modes/G.VTB"
cp S.VTB "$E2E_DIR/modes/A.VTB" && chown $other:$other "$E2E_DIR/modes/A.VTB" && chmod 600 "$E2E_DIR/modes/A.VTB"
setfacl -m u:$runner:r "$E2E_DIR/modes/A.VTB"
mkdir -m 755 "$E2E_DIR/modes/out" && chown $runner:$runner "$E2E_DIR/modes/out"
setfacl -d -m u:$other:rwx "$E2E_DIR/modes/out"  # a default ACL the outputs must not take
cd "$E2E_DIR/modes"
as_runner "$E2E_DIR/vtbtool" export -q -o out/ --codebook out/book.json G.VTB A.VTB >/dev/null
as_runner "$E2E_DIR/vtbtool" convert -q --to pc -o out G.VTB A.VTB
expect_access() {
  local file=$1 want=$2
  local got
  got=$(stat -c '%a %g' "$file")
  [ "$got" = "$want" ] || fail "$file: expected mode and group \"$want\", found \"$got\""
  [ -z "$(getfacl -cps "$file" 2>/dev/null)" ] || fail "$file has an extended ACL: $(getfacl -c "$file")"
}
expect_access out/G.VTB "640 $group"
expect_access out/G.csv "640 $group"
expect_access out/A.VTB "600 $runner"
expect_access out/A.csv "600 $runner"
expect_access out/book.json "600 $runner"
if [ $have_python = yes ]; then
  PYTHONPATH="$E2E_DIR/python" as_runner /usr/bin/python3 -c \
    'import vortab; vortab.convert("G.VTB", "out/PG.VTB"); vortab.convert("A.VTB", "out/PA.VTB")'
  expect_access out/PG.VTB "640 $group"
  expect_access out/PA.VTB "600 $runner"
fi
echo PASS
