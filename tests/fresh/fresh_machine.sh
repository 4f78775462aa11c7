#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12 base system, as a newcomer
# runs them: a debootstrap'ed minbase bookworm tree from this machine's own
# apt sources, with /proc, /sys and /dev mounted inside and the apt
# configuration copied in, a clean clone of the repository's HEAD in
# /root/tramo, and there, as root:
#
#   the first command in a real terminal (tmux, 80x25), until tramo's main
#   menu shows in examples/ (then 9 ends it);
#   the second to its end, every test passing.
#
# The time of each is printed. Everything is unmounted and the tree removed
# on every way out. Needs root, debootstrap, git and tmux on this machine.
#
#   bash tests/fresh/fresh_machine.sh     (TRAMO_FRESH_KEEP=1 keeps the tree)
set -euo pipefail

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
say() { printf 'fresh machine: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "run as root: the base system is made with debootstrap and entered with chroot"
for tool in debootstrap git tmux chroot findmnt; do
  command -v "$tool" >/dev/null || die "$tool is needed (./setup ci installs it)"
done

# The README's first two indented lines are the two commands.
mapfile -t commands < <(sed -n 's/^    \(\S.*\)$/\1/p' "$repo/README.md" | head -n 2)
((${#commands[@]} == 2)) || die "README.md: no two indented commands at its top"
[[ ${commands[0]} == "./setup build && "* ]] || die "README.md: the first command does not begin with ./setup build"
[[ ${commands[1]} == "./setup test && "* ]] || die "README.md: the second command does not begin with ./setup test"

# This machine's own Debian mirror: the first source of bookworm's main
# archive, in deb822 form (*.sources) or one-line form (*.list).
mirror=$(
  shopt -s nullglob
  for file in /etc/apt/sources.list.d/*.sources; do
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          if ($i ~ /^Suites:/) { suites = " " $i " " }
        }
        if (uris != "" && suites ~ /[ \t]bookworm[ \t]/) { split(uris, u, /[ \t]+/); print u[1] }
      }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then awk '$1 == "deb" && $0 !~ /\[/ && $3 == "bookworm" { print $2 }' "$file"; fi
  done
)
mirror=${mirror%%$'\n'*}
[ -n "$mirror" ] || die "no bookworm source in /etc/apt/sources.list or /etc/apt/sources.list.d"

root=$(mktemp -d "${TMPDIR:-/tmp}/tramo-fresh.XXXXXX")
# The root of the tree is everyone's, as / is (mktemp made it root's alone).
chmod 755 "$root"
socket="$root.tmux"
log="$root.log"

# The mount points of the tree and in it.
mounts() { findmnt -rn -o TARGET | awk -v root="$root" '$0 == root || index($0, root "/") == 1'; }

# Every process whose root is the tree (a tmux server or test helper the
# commands left behind), then every mount under the tree, deepest first;
# the tree is removed only when nothing is mounted in it any more.
cleanup() {
  local status=$? pid left
  tmux -S "$socket" kill-server 2>/dev/null || true
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "${pid#/proc/}" 2>/dev/null || true
  done
  mounts | sort -r | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
  done
  left=$(mounts)
  if [ -n "$left" ]; then
    say "still mounted, $root left in place: $left"
    exit 1
  elif [ -n "${TRAMO_FRESH_KEEP:-}" ]; then
    say "kept: $root"
  else
    rm -rf --one-file-system "$root" "$log" "$socket"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.0f s", b - a }'; }

say "debootstrap --variant=minbase bookworm $root $mirror"
started=$(seconds)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  die "debootstrap failed"
}
say "base system made in $(elapsed "$started")"

# The tree is a mount of its own, as a root file system is (unshare
# --mount, which some tests use, needs its / to be one).
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
# /dev with its pseudo-terminals, loop devices and /dev/shm; slave, so that
# unmounting it here leaves the host's alone.
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# The machine's apt configuration and name resolution.
rm -rf "$root/etc/apt/sources.list.d" "$root/etc/apt/apt.conf.d" "$root/etc/apt/trusted.gpg.d"
cp -a /etc/apt/sources.list.d /etc/apt/apt.conf.d /etc/apt/trusted.gpg.d "$root/etc/apt/"
rm -f "$root/etc/apt/sources.list"
if [ -f /etc/apt/sources.list ]; then cp -a /etc/apt/sources.list "$root/etc/apt/"; fi
if [ -d /etc/apt/keyrings ]; then cp -a /etc/apt/keyrings "$root/etc/apt/"; fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# A clean clone of HEAD: what is committed, nothing of this work tree else.
head=$(git -C "$repo" rev-parse HEAD)
git clone -q --no-checkout "$repo" "$root/root/tramo"
git -C "$root/root/tramo" checkout -q --detach "$head"
say "clone of $head in /root/tramo"

# Each command as a root login shell in the tree runs it, with the
# environment of a fresh login (and TERM from the terminal it runs in).
for i in 0 1; do
  printf 'cd /root/tramo && %s\n' "${commands[i]}" >"$root/root/command-$((i + 1)).sh"
done
in_tree() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -l "/root/command-$1.sh"
}

# The first command, in an 80x25 tmux terminal: its status (should it end
# before the menu) goes to a file, and the pane stays for reading.
say "1: ${commands[0]}"
{
  declare -p root
  declare -f in_tree
  echo 'in_tree 1; echo $? >"$root/first.status"; exec sleep 3600'
} >"$root/first.sh"
tmux_() { tmux -S "$socket" -f /dev/null "$@"; }
tmux_ new-session -d -s fresh -x 80 -y 25 "bash --norc --noprofile $root/first.sh"
started=$(seconds)
deadline=$((SECONDS + ${TRAMO_FRESH_TIMEOUT:-3600}))
pane() { tmux_ capture-pane -p -t fresh "$@"; }
until pane | grep -q "Enter choice:"; do
  if [ -s "$root/first.status" ] || ! tmux_ has-session -t fresh 2>/dev/null || ((SECONDS > deadline)); then
    pane -S -60 >&2
    die "the first command ended (status $(cat "$root/first.status" 2>/dev/null || echo none)) or timed out before the menu showed"
  fi
  sleep 1
done
first_time=$(elapsed "$started")
pane >&2
say "1: the main menu shows after $first_time"
tmux_ send-keys -t fresh 9
until [ -s "$root/first.status" ]; do
  ((SECONDS <= deadline)) || die "tramo did not end after 9"
  sleep 0.2
done
[ "$(cat "$root/first.status")" = 0 ] || die "tramo ended with status $(cat "$root/first.status") after 9"
tmux_ kill-server

say "2: ${commands[1]}"
started=$(seconds)
status=0
in_tree 2 </dev/null || status=$?
second_time=$(elapsed "$started")
((status == 0)) || die "2: the second command failed (status $status) after $second_time"
say "1: ${commands[0]}: the menu after $first_time"
say "2: ${commands[1]}: passed in $second_time"
