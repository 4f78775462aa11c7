#!/usr/bin/env bash
# ./setup TIER installs only the missing packages of its tier and those
# below it: as root with apt-get itself, as another user through sudo, and
# with neither it prints the apt-get line to run and ends with status 1.
# dpkg-query, apt-get and sudo are stand-ins here that record what they are
# asked; the other users are nobody, through setpriv.
#   bash test_setup.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: bash $0 SOURCE_DIR}
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: needs root to run ./setup as root and, through setpriv, as nobody"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tramo-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The script where nobody may read it, and a PATH of the stand-ins and the
# few tools it runs, without the machine's sudo.
cp "$source_dir/setup" "$work/setup"
mkdir "$work/bin" "$work/with-sudo"
for tool in bash env id grep cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cat >"$work/bin/dpkg-query" <<'END'
#!/bin/bash
# -W -f='${Status}' PACKAGE: installed when listed in $work/installed.
grep -qxF "${!#}" "${0%/*}/../installed" && printf 'install ok installed' || exit 1
END
cat >"$work/bin/apt-get" <<'END'
#!/bin/bash
echo "apt-get uid=$(id -u) DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*" >>"${0%/*}/../log"
END
cat >"$work/with-sudo/sudo" <<'END'
#!/bin/bash
echo "sudo $1" >>"${0%/*}/../log"
exec "$@"
END
chmod 755 "$work/bin/"* "$work/with-sudo/sudo"
touch "$work/log"
chmod 666 "$work/log"

# The packages of a tier, as the script lists them.
tier_packages() { bash -c "source <(sed -n '/^build=(/,/^tier=/p' '$work/setup' | sed '\$d'); echo \"\${$1[@]}\""; }
build=$(tier_packages build)
test_only=$(tier_packages test)
[ -n "$build" ] && [ -n "$test_only" ] || fail "no package lists found in ./setup"

# run USER PATH TIER: runs ./setup, its status and standard error kept.
run() {
  local as=() status=0
  [ "$1" = nobody ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  : >"$work/log"
  (cd / && "${as[@]}" env -i PATH="$2" "$work/setup" "$3") 2>"$work/stderr" || status=$?
  echo "$status"
}

# Everything installed: nothing done.
tr ' ' '\n' <<<"$build $test_only" >"$work/installed"
[ "$(run root "$work/bin" test)" = 0 ] || fail "all installed: status $(cat "$work/stderr")"
[ ! -s "$work/log" ] || fail "all installed: apt-get was run: $(cat "$work/log")"

# As root, one package of the build tier and one of the test tier missing:
# the test tier installs both, after one update; the build tier only its own.
first_build=${build%% *} first_test=${test_only%% *}
tr " " "\n" <<<"$build $test_only" | grep -vxF -e "$first_build" -e "$first_test" >"$work/installed"
[ "$(run root "$work/bin" test)" = 0 ] || fail "root: status: $(cat "$work/stderr")"
expected="apt-get uid=0 DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=600 update
apt-get uid=0 DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $first_build $first_test"
[ "$(cat "$work/log")" = "$expected" ] || fail "root, test tier: expected
$expected
found
$(cat "$work/log")"
[ "$(run root "$work/bin" build)" = 0 ] || fail "root, build tier: status"
grep -q "install -y --no-install-recommends $first_build\$" "$work/log" || fail "root, build tier: $(cat "$work/log")"

# Another user with sudo: apt-get through it.
[ "$(run nobody "$work/bin:$work/with-sudo" test)" = 0 ] || fail "sudo: status: $(cat "$work/stderr")"
[ "$(head -n 1 "$work/log")" = "sudo env" ] || fail "sudo: apt-get should run through sudo: $(cat "$work/log")"
grep -q "^apt-get uid=65534 DEBIAN_FRONTEND=noninteractive .* install -y --no-install-recommends $first_build $first_test\$" \
  "$work/log" || fail "sudo: $(cat "$work/log")"

# Another user without sudo: the line to run, status 1, nothing run.
[ "$(run nobody "$work/bin" test)" = 1 ] || fail "no sudo: status should be 1"
[ ! -s "$work/log" ] || fail "no sudo: apt-get was run: $(cat "$work/log")"
grep -qF "apt-get update && apt-get install -y --no-install-recommends $first_build $first_test" "$work/stderr" ||
  fail "no sudo: the apt-get line should be printed: $(cat "$work/stderr")"

# No tier, or an unknown one: usage, status 2.
[ "$(run root "$work/bin" everything)" = 2 ] || fail "an unknown tier should be a usage error"
grep -q "usage: ./setup build|test|ci" "$work/stderr" || fail "usage: $(cat "$work/stderr")"
echo PASS
