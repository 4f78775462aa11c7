# Ctrl-C in a directory of 50,000 long host names: whether it comes while
# the validity pass lists and judges the files or while menu 3 lists them,
# tramo ends within a second with status 130 and gives the terminal back.
source "$(dirname "$0")/lib.sh"

# 50,000 long names that match nothing, and 500 long-named system files
# that the pass must judge.
system_file mac "$E2E_DIR/wave.vtb" --cases 3
/usr/bin/python3 - "$DRIVE_C" "$E2E_DIR/wave.vtb" <<'END_OF_PYTHON'
import os, shutil, sys
root, sample = sys.argv[1], sys.argv[2]
for i in range(50000):
    open(os.path.join(root, f"recorded survey answers {i}.dat"), "w").close()
for i in range(500):
    shutil.copyfile(sample, os.path.join(root, f"wave {i} of the survey.vtb"))
END_OF_PYTHON

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# what is running when Ctrl-C comes | the keys that start it
cases=(
  "validity pass|1"
  "directory listing|3"
)

for entry in "${cases[@]}"; do
  what=${entry%|*} choice=${entry#*|}
  start_tramo
  wait_for "Enter choice:" 30
  if [ "$choice" = 1 ]; then
    send 1
    wait_for "Enter Y or N (or Esc to start over):"
    send n
    wait_for "Enter drive (or Esc to start over):"
    send c
    wait_for 'Enter directory (Default=\XFERFILE):'
    send Enter
    wait_for "Enter match string:"
  else
    send 3
    wait_for "Enter search string:"
    send -l '*.*'
  fi
  # The work starts with Enter; tramo is held at once, so the signal is
  # there while it works, and counted from when it is let go.
  send Enter
  pause_tramo
  send C-c
  started=$(now_ms)
  resume_tramo
  wait_for "EXIT=" 5
  took=$(($(now_ms) - started))
  ended=$(screen | grep -o "EXIT=[0-9]* TTY=[a-z]*")
  [ "$ended" = "EXIT=130 TTY=same" ] || fail "$what: expected \"EXIT=130 TTY=same\", found \"$ended\""
  ((took < 1000)) || fail "$what: took $took ms to end"
  echo "$what: ended $took ms after Ctrl-C"
  stop_session
done
echo PASS
