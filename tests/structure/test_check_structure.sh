#!/usr/bin/env bash
# The structure check itself: a tree that keeps the rules passes, and each
# kind of breach is named.
set -euo pipefail
checker=$(dirname "$0")/check_structure.py
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_tree() {
  rm -rf "$scratch/src"
  mkdir -p "$scratch/src/platform/host" "$scratch/src/platform/dos" "$scratch/src/format"
  echo '#pragma once' >"$scratch/src/platform/host/host.h"
  printf '#include "platform/host/host.h"\n' >"$scratch/src/platform/dos/dos.h"
  printf '#include "platform/dos/dos.h"\n#include "format/own.h"\n' >"$scratch/src/format/reader.cpp"
  echo '#pragma once' >"$scratch/src/format/own.h"
}

expect() {  # expect STATUS PATTERN: the checker's status and a line of its output
  local status=0 output
  output=$(/usr/bin/python3 "$checker" "$scratch/src") || status=$?
  if [ "$status" -ne "$1" ] || ! grep -q -- "$2" <<<"$output"; then
    echo "expected status $1 and '$2', got $status: $output"
    exit 1
  fi
}

make_tree
expect 0 ''

make_tree  # an arrow up: the format library reaching the terminal
mkdir -p "$scratch/src/platform/terminal"
echo '#pragma once' >"$scratch/src/platform/terminal/console.h"
echo '#include "platform/terminal/console.h"' >>"$scratch/src/format/reader.cpp"
expect 1 'format/reader.cpp:3: room format includes platform/terminal/console.h of room platform/terminal'

make_tree  # a circle: the host seam calling the DOS view back
echo '#include "platform/dos/dos.h"' >>"$scratch/src/platform/host/host.h"
expect 1 'rooms platform/dos and platform/host include each other'

make_tree  # a file grown past the limit
seq 401 | sed 's#^#// #' >"$scratch/src/format/long.cpp"
expect 1 'format/long.cpp: 401 lines, more than 400'

make_tree  # a folder that is no room
mkdir -p "$scratch/src/drawer"
echo '' >"$scratch/src/drawer/thing.cpp"
expect 1 'drawer/thing.cpp: in no room'
echo "structure check: all cases as expected"
