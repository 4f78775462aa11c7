"""Fixture files for the vortab tests.

Mac-form files are laid out here from the file layout alone; their PC form
comes from the end-to-end tests' independent builder (tests/e2e/system_file.py),
so that neither shares a line with the format library.
"""

import argparse
import json
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import system_file  # noqa: E402

VTBTOOL = os.environ.get("VTBTOOL", "vtbtool")
MAC_MISSING = system_file.MAC_MISSING  # most significant byte first
PC_MISSING_AS_NUMBER = bytes.fromhex("C76812F9CF7920E3")


def name_record(name):
    """12 bytes; a name ending in "$" is a character variable."""
    if isinstance(name, str):
        name = name.encode("latin-1")
    if name.endswith(b"$"):
        return name[:-1].ljust(8)[:8] + b"$   "
    return name.ljust(12)[:12]


def mac_bytes(names, cases, precision=2, comments=(b"$ END",), type_code=1, opening=(20, 0, 0), tail=b""):
    """A Mac-form file. Each case is a list of values in name order: for a
    numeric variable the value's bytes most significant first (8 or 4 bytes)
    or a float, for a character variable its bytes (padded to 12)."""
    records = [name_record(n) for n in names]
    out = struct.pack(">3i", *opening)
    for comment in comments:
        out += comment.ljust(72)[:72]
    out += struct.pack(">3i", len(records), type_code, precision)
    out += b"".join(records)
    for case in cases:
        numeric = b""
        text = b""
        for record, value in zip(records, case):
            if record[8:9] == b"$":
                text += value.ljust(12)[:12]
            elif isinstance(value, bytes):
                numeric += value
            else:
                numeric += struct.pack(">d" if precision == 2 else ">f", value)
        out += numeric + text
    return out + tail


def write_form(directory, name, form, mac):
    """Writes the Mac-form bytes, or their PC form, as a file; returns its path."""
    mac_path = os.path.join(directory, name + ".mac")
    with open(mac_path, "wb") as out:
        out.write(mac)
    if form == "mac":
        return mac_path
    pc_path = os.path.join(directory, name + ".pc")
    system_file.write_pc(argparse.Namespace(mac=mac_path, out=pc_path))
    return pc_path


def vtbtool_info(path):
    run = subprocess.run([VTBTOOL, "info", "--json", path], capture_output=True, text=True)
    return run.returncode, json.loads(run.stdout)[0], run.stderr


@pytest.fixture
def files(tmp_path):
    def make(name, form, mac):
        return write_form(str(tmp_path), name, form, mac)

    return make


def interrupt_when_open(pid, file=None, directory=None):
    """A process that sends SIGINT to PID once PID holds open FILE (or any
    file in DIRECTORY), as /proc/PID/fd shows it: the signal arrives while
    the call under test works on its file, however fast the file system."""
    watcher = """
import os, signal, sys, time
pid, kind, wanted = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def holds_it():
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if (target if kind == "file" else os.path.dirname(target)) == wanted:
            return True
    return False
while not holds_it():
    time.sleep(0.001)
os.kill(pid, signal.SIGINT)
"""
    kind, wanted = ("file", file) if file is not None else ("directory", directory)
    return subprocess.Popen([sys.executable, "-c", watcher, str(pid), kind, os.path.realpath(wanted)])
