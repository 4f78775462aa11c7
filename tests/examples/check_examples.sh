# The example files committed in examples/ are what the generator makes now:
# the same names, byte for byte.
#   bash check_examples.sh path/to/make_examples path/to/examples
set -euo pipefail
generator=$1
examples=$2
made=$(mktemp -d "${TMPDIR:-/tmp}/tramo-examples.XXXXXX")
trap 'rm -rf "$made"' EXIT

"$generator" "$made"

# Only the directory's own files count: a run of tramo there leaves XFERFILE/.
names() { find "$1" -maxdepth 1 -type f -name '*.VTB' -printf '%f\n' | sort; }
if [ "$(names "$made")" != "$(names "$examples")" ]; then
  echo "FAIL: examples/ holds other system files than the generator makes:" >&2
  diff <(names "$made") <(names "$examples") >&2 || true
  echo "Run examples/regenerate.sh and commit the result." >&2
  exit 1
fi
status=0
while read -r name; do
  cmp "$made/$name" "$examples/$name" || status=1
done < <(names "$made")
if [ "$status" != 0 ]; then
  echo "FAIL: examples/ is out of date; run examples/regenerate.sh and commit the result." >&2
  exit 1
fi
echo PASS
