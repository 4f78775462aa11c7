#!/usr/bin/env bash
# vtbtool's bash completion, installed by cmake --install into the user's
# ~/.local, is found there by Debian's bash-completion on its own, and offers
# what the program takes: the commands, each command's options as its
# --help lists them, the values of --format, --to and --encoding as the
# program names them, directories after convert -o, and files.
#   bash test_completion.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bash $0 BUILD_DIR}
cmake=${CMAKE:-cmake}
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || {
  echo "SKIP: Debian's bash-completion is not installed (./setup test installs it)"
  exit 77
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tramo-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
home=$work/home
"$cmake" --install "$build" --prefix "$home/.local" >/dev/null
vtbtool=$home/.local/bin/vtbtool
[ -f "$home/.local/share/bash-completion/completions/vtbtool" ] || fail "no completion file installed"

mkdir -p "$work/files/sub" "$work/files/south"
touch "$work/files/A.VTB" "$work/files/s.vtb"

# The words bash-completion offers at the end of LINE, sorted, one a line,
# in a shell that loads completions as an interactive one does.
offered() {
  (cd "$work/files" && env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" bash --norc --noprofile -c '
    source '"$loader"'
    _completion_loader vtbtool >/dev/null 2>&1 || true
    complete -p vtbtool >/dev/null || { echo "no completion for vtbtool"; exit 1; }
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vtbtool vtbtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$1")
}
expect() {
  local line=$1 want=$2 got
  got=$(offered "$line") || fail "$line: $got"
  [ "$got" = "$want" ] || fail "'$line' offered:
$got
instead of:
$want"
}
lines() { tr ' ' '\n' <<<"$*" | grep -v '^$' | sort; }

expect "vtbtool " "$(lines convert export info salvage --help --version)"
expect "vtbtool ex" "export"
# Each command's options, as its --help lists them.
for command in info convert export salvage; do
  listed=$("$vtbtool" "$command" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
  expect "vtbtool $command -" "$listed"
done
# The values, as the program's own messages name them.
formats=$({ "$vtbtool" export --format xls x 2>&1 || true; } | sed -n 's/.*--format takes \(.*\), not xls.*/\1/p' |
  sed 's/,/ /g; s/ or / /')
expect "vtbtool export --format " "$(lines $formats)"
expect "vtbtool export --format=" "$(lines $formats)"
encodings=$({ "$vtbtool" info --encoding klingon x 2>&1 || true; } | sed -n 's/.*known: //p' | head -1 | sed 's/,/ /g')
expect "vtbtool info --encoding " "$(lines $encodings)"
expect "vtbtool convert --to " "$(lines pc mac)"
# Files, and only directories where convert writes.
expect "vtbtool info A" "A.VTB"
expect "vtbtool convert -q -o s" "$(lines south sub)"
expect "vtbtool export -o s" "$(lines s.vtb south sub)"
expect "vtbtool export --limit " ""
expect "vtbtool salvage -o s" "$(lines south sub)"
echo "completion: found in ~/.local and offers what vtbtool takes"
