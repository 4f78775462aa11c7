#!/usr/bin/python3
"""The layout's two rules, checked on every source file under src/:

- a file includes headers of its own room and of the rooms below it only
  (the table below), and no two rooms include each other;
- no source file is longer than 400 lines.

Usage: check_structure.py SRC_DIR. Prints every breach and exits 1 on any.
"""
import pathlib
import re
import sys

# Each room and the rooms it may include, bottom up. A room's folder is its
# name under src/ (the platform's four rooms are folders of src/platform/).
ALLOWED = {
    "platform/host": set(),
    "platform/dos": {"platform/host"},
    "platform/publication": {"platform/host", "platform/dos"},
    "platform/terminal": {"platform/host"},
    "format": {"platform/host", "platform/dos"},
    "screen": {"platform/host", "platform/terminal"},
    "statfiles": {"format", "platform/host", "platform/dos"},
    "salvage": {"format", "platform/host", "platform/dos"},
    "session": {"format", "screen", "platform/publication", "platform/terminal", "platform/dos", "platform/host"},
    "utilities": {"format", "screen", "platform/terminal", "platform/dos", "platform/host"},
    "shell": {"session", "utilities", "screen", "format", "platform/terminal", "platform/dos", "platform/host"},
    "vtbtool": {"statfiles", "salvage", "format", "platform/publication", "platform/dos", "platform/host"},
    "python": {"statfiles", "salvage", "format", "platform/publication", "platform/dos", "platform/host"},
    "r": {"format", "platform/publication", "platform/dos", "platform/host"},
}
# src/main.cpp, the program's entry, stands on top of everything.
TOP = "main"
MAX_LINES = 400
SOURCE = re.compile(r"\.(cpp|h|hpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(relative: str) -> str | None:
    """The room of a path relative to src/, or None for a file of no room."""
    if relative == "main.cpp":
        return TOP
    for room in sorted(ALLOWED, key=len, reverse=True):
        if relative.startswith(room + "/"):
            return room
    return None


def main() -> int:
    src = pathlib.Path(sys.argv[1]).resolve()
    breaches = []
    edges = set()
    for path in sorted(src.rglob("*")):
        if not path.is_file() or not SOURCE.search(path.name):
            continue
        relative = path.relative_to(src).as_posix()
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        if len(lines) > MAX_LINES:
            breaches.append(f"{relative}: {len(lines)} lines, more than {MAX_LINES}")
        own = room_of(relative)
        if own is None:
            breaches.append(f"{relative}: in no room (add its folder to the table in {sys.argv[0]})")
            continue
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = room_of(match.group(1))
            # A header found beside the file, or a generated one, is no room's.
            if target is None or target == own:
                continue
            edges.add((own, target))
            if own != TOP and target not in ALLOWED[own]:
                breaches.append(f"{relative}:{number}: room {own} includes {match.group(1)} of room {target}")
    for own, target in sorted(edges):
        if own < target and (target, own) in edges:
            breaches.append(f"rooms {own} and {target} include each other")
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
