# tramo on a bare pseudo-terminal, without tmux in between: the size request
# and the size notes, unusable terminal types, a terminal closed under it,
# locales that are not UTF-8, --help and --version (see pty_terminal.py).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/pty_terminal.py" "${1:?usage: bash $0 path/to/tramo}"
