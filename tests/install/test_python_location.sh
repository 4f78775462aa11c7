#!/usr/bin/env bash
# cmake --install puts vortab where the prefix's own Python looks, and
# Debian's /usr/bin/python3 imports it from there:
#   /usr        lib/python3/dist-packages      (the Debian package)
#   /usr/local  lib/python3.X/dist-packages    (Debian's, for local installs)
#   ~/.local    lib/python3.X/site-packages    (the user's site directory)
#   /opt/tramo  lib/python3.X/site-packages    (any other prefix)
#   bash test_python_location.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bash $0 BUILD_DIR}
python=/usr/bin/python3
cmake=${CMAKE:-cmake}
work=$(mktemp -d "${TMPDIR:-/tmp}/tramo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$($python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The directories this interpreter searches, as a user whose home is
# $work/home sees them (the user's site directory included).
mkdir -p "$work/home"
search_path=$(cd / && env -u PYTHONPATH HOME="$work/home" $python -c 'import sys; print("\n".join(sys.path))')

for case in "/usr lib/python3/dist-packages" "/usr/local lib/python$version/dist-packages" \
  "/usr/local/ lib/python$version/dist-packages" "/opt/tramo lib/python$version/site-packages"; do
  read -r prefix directory <<<"$case"
  rm -rf "$work/root"
  DESTDIR="$work/root" "$cmake" --install "$build" --prefix "$prefix" >/dev/null
  installed=("$work/root${prefix%/}/$directory"/vortab*.so)
  [ -f "${installed[0]}" ] || fail "prefix $prefix: vortab is not in $directory: $(cd "$work/root" && find . -name 'vortab*')"
  [ -f "$work/root${prefix%/}/$directory/vortab.pyi" ] || fail "prefix $prefix: vortab.pyi is not beside the module"
  if [ "$prefix" != /opt/tramo ]; then
    grep -qxF "${prefix%/}/$directory" <<<"$search_path" || fail "prefix $prefix: $python does not search $directory"
  fi
done

# The user's own prefix, as the README installs it: found with no
# PYTHONPATH, from any directory.
"$cmake" --install "$build" --prefix "$work/home/.local" >/dev/null
[ -f "$work/home/.local/lib/python$version/site-packages/vortab.pyi" ] || fail "~/.local: not in site-packages"
(cd / && env -u PYTHONPATH HOME="$work/home" $python -c 'import vortab, sys; print(vortab.__file__)') >"$work/found" 2>&1 ||
  fail "~/.local: import vortab fails: $(cat "$work/found")"
grep -q "^$work/home/.local/lib/python$version/site-packages/vortab" "$work/found" ||
  fail "~/.local: another vortab was imported: $(cat "$work/found")"
echo "vortab is installed where each prefix's Python looks"
