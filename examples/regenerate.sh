#!/usr/bin/env bash
# Writes the example system files of this directory again, with the file
# builder the tests use (tests/examples/make_examples.cpp). A test checks that
# the committed files are what it makes.
#   examples/regenerate.sh [BUILD_DIRECTORY]   (default build/default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/default}
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" = "$root/build/default" ]; then
    (cd "$root" && cmake --preset default)
  else
    cmake -S "$root" -B "$build"
  fi
fi
cmake --build "$build" --target make_examples
"$build/tests/make_examples" "$here"
