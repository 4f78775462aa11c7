"""The real tramo on a bare pseudo-terminal, with no terminal emulator in
between: what it writes is read byte for byte, the terminal's size is set
as a window system would set it, and the terminal can be closed under it.

    /usr/bin/python3 pty_terminal.py path/to/tramo
"""

import atexit
import fcntl
import os
import shutil
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

TRAMO = os.path.realpath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="tramo-pty.")
MAIN_PROCESS = os.getpid()
atexit.register(lambda: os.getpid() == MAIN_PROCESS and shutil.rmtree(WORK, ignore_errors=True))
BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": WORK, "TERM": "xterm", "LC_ALL": "C.UTF-8"}
RESIZE_REQUEST = b"\x1b[8;25;80t"
UTF8_SEQUENCE = re.compile(rb"[\xC2-\xF4][\x80-\xBF]")


def fail(message, output=b""):
    print(f"FAIL: {message}", file=sys.stderr)
    if output:
        print(f"--- output ---\n{output[-3000:]!r}\n--------------", file=sys.stderr)
    sys.exit(1)


def set_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Tramo:
    """tramo as the only program of a new session on a new pseudo-terminal."""

    def __init__(self, env, rows=24, columns=80, args=(), leader_ignores_hangup=False, program=None):
        command = program or [TRAMO, *args]
        self.output = b""
        self.report_read, report_write = os.pipe()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.close(self.report_read)
                set_size(0, rows, columns)
                os.chdir(WORK)
                if not leader_ignores_hangup:
                    os.execve(command[0], command, env)
                # A session leader that ignores SIGHUP and waits for tramo, as
                # a shell with `trap '' HUP` would: when the terminal closes,
                # no hangup reaches tramo; it only finds the terminal gone.
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
                child = os.fork()
                if child == 0:
                    signal.signal(signal.SIGHUP, signal.SIG_DFL)
                    os.execve(TRAMO, [TRAMO, *args], env)
                _, status, usage = os.wait4(child, 0)
                report = f"{os.waitstatus_to_exitcode(status)} {usage.ru_utime + usage.ru_stime}\n"
                os.write(report_write, report.encode())
            finally:
                os._exit(0)
        os.close(report_write)

    def read_until(self, wanted, seconds=10):
        """Reads until `wanted` (bytes) has been written; fails after `seconds`."""
        deadline = time.monotonic() + seconds
        while wanted not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"timed out waiting for {wanted!r}", self.output)
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail(f"tramo ended before writing {wanted!r}", self.output)
                self.output += chunk

    def read_to_end(self, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.output += chunk
        fail("tramo did not end", self.output)

    def send(self, data):
        os.write(self.fd, data)

    def status(self):
        self.read_to_end()
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


def env(**changes):
    result = dict(BASE_ENV)
    for name, value in changes.items():
        if value is None:
            result.pop(name, None)
        else:
            result[name] = value
    return result


def test_help_and_version():
    for argument, wanted in (("--help", "Usage: tramo"), ("--version", "tramo 3.02")):
        done = subprocess.run([TRAMO, argument], capture_output=True, stdin=subprocess.DEVNULL, env=BASE_ENV)
        if done.returncode != 0 or not done.stdout.decode().startswith(wanted) or b"\x1b" in done.stdout:
            fail(f"{argument}: status {done.returncode}, {done.stdout!r}")
    # Any other argument is ignored: the program still runs (and still needs a terminal).
    done = subprocess.run([TRAMO, "--other"], capture_output=True, stdin=subprocess.DEVNULL, env=BASE_ENV)
    if done.returncode != 2 or b"must be a terminal" not in done.stderr:
        fail(f"--other: status {done.returncode}, {done.stderr!r}")


def test_unusable_terminal_types():
    cases = (
        ("dumb", 'cannot use the terminal type "dumb" (it cannot move the cursor)'),
        ("no-such-terminal", 'cannot use the terminal type "no-such-terminal" (it is not in the terminal database)'),
        (None, "TERM is not set"),
        ("", "TERM is not set"),
    )
    for term, wanted in cases:
        tramo = Tramo(env(TERM=term), rows=25)
        status = tramo.status()
        if status != 2 or wanted.encode() not in tramo.output:
            fail(f"TERM={term!r}: expected status 2 and {wanted!r}, found {status}", tramo.output)
        if b"\x1b" in tramo.output:
            fail(f"TERM={term!r}: nothing should be drawn", tramo.output)


def test_resize_request():
    # 80x24 outside any multiplexer: tramo asks for 80x25 and, given it, draws the menu.
    tramo = Tramo(env(), rows=24)
    tramo.read_until(RESIZE_REQUEST)
    set_size(tramo.fd, 25, 80)
    tramo.read_until(b"Enter choice:")
    if b"needs a terminal" in tramo.output:
        fail("the note about the size should not show once the terminal has grown", tramo.output)
    tramo.send(b"9")
    if tramo.status() != 0:
        fail("choice 9 should end with status 0", tramo.output)

    # A wider terminal keeps its width.
    tramo = Tramo(env(), rows=20, columns=100)
    tramo.read_until(b"\x1b[8;25;100t")
    tramo.read_until(b"this one is 100x20")  # not honoured: the note
    tramo.send(b"\x03")
    tramo.status()

    # Inside tmux or screen the request means nothing and is not sent; Ctrl-C
    # at the note prints the note, which is what was on the screen.
    for changes in ({"TMUX": "/tmp/tmux-0/default,1,0"}, {"STY": "1.pts-0.host"}, {"TERM": "screen"}):
        tramo = Tramo(env(**changes), rows=24)
        tramo.read_until(b"this one is 80x24")
        tramo.send(b"\x03")
        status = tramo.status()
        if RESIZE_REQUEST in tramo.output:
            fail(f"{changes}: the size request should not be sent", tramo.output)
        after = tramo.output.rsplit(b"\x1b[?1049l", 1)[-1]
        if status != -signal.SIGINT or b"Enlarge it, or press Ctrl-C to quit." not in after or b"Enter choice" in after:
            fail(f"{changes}: Ctrl-C should end tramo and print the note", tramo.output)


def test_terminal_without_size():
    tramo = Tramo(env(), rows=0, columns=0)
    tramo.read_until(b"press Ctrl-C to quit.")
    shown = re.sub(rb" +", b" ", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|[\r\n]", b" ", tramo.output))
    if b"reports no size" not in shown or b"LINES and COLUMNS" not in shown or b"stty rows 25 cols 80" not in shown:
        fail("a terminal without a size should be named as such", tramo.output)
    if RESIZE_REQUEST in tramo.output:
        fail("a terminal without a size is not asked to resize", tramo.output)
    set_size(tramo.fd, 25, 80)  # what stty rows 25 cols 80 does
    tramo.read_until(b"Enter choice:")
    tramo.send(b"9")
    if tramo.status() != 0:
        fail("choice 9 should end with status 0", tramo.output)


def test_ending_signals_end_it_by_the_signal():
    # After its orderly end (files closed, terminal given back, last screen
    # printed) tramo is ended by the signal itself, with no core dump, as a
    # shell expects: the script around it stops at Ctrl-C too.
    for how, number in (("\x03", signal.SIGINT), ("\x1c", signal.SIGQUIT), ("kill", signal.SIGTERM),
                        ("kill", signal.SIGHUP)):
        tramo = Tramo(env(), rows=25)
        tramo.read_until(b"Enter choice:")
        if how == "kill":
            os.kill(tramo.pid, number)
        else:
            tramo.send(how.encode())
        tramo.read_to_end()
        _, status = os.waitpid(tramo.pid, 0)
        os.close(tramo.fd)
        if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != number or os.WCOREDUMP(status):
            fail(f"{number.name}: tramo should be ended by the signal, without a core dump; wait status {status:#x}",
                 tramo.output)
        if number != signal.SIGHUP and b"Enter choice:" not in tramo.output.rsplit(b"\x1b[?1049l", 1)[-1]:
            fail(f"{number.name}: the last screen should be printed", tramo.output)

    script = 'for round in 1 2; do "$0"; echo "ROUND $round ENDED"; done'
    shell = Tramo(env(), rows=25, program=["/bin/bash", "-c", script, TRAMO])
    shell.read_until(b"Enter choice:")
    shell.send(b"\x03")
    shell.read_to_end()
    if b"ROUND 1 ENDED" in shell.output:
        fail("Ctrl-C should stop the shell loop around tramo, not only tramo", shell.output)
    shell.status()


def test_terminal_closed_under_a_leader_that_ignores_hangups():
    tramo = Tramo(env(), rows=25, leader_ignores_hangup=True)
    tramo.read_until(b"Enter choice:")
    os.close(tramo.fd)
    ready, _, _ = select.select([tramo.report_read], [], [], 10)
    if not ready:
        fail("tramo did not end when its terminal was closed")
    status, seconds = os.read(tramo.report_read, 100).decode().split()
    os.waitpid(tramo.pid, 0)
    print(f"terminal closed: tramo ended with status {status} after {float(seconds):.3f} s of CPU time")
    if status != "129":
        fail(f"a terminal that is gone should end tramo like a hangup (129), not {status}")
    if float(seconds) > 0.5:
        fail(f"tramo spent {seconds} s of CPU time: it should not spin on a closed terminal")


def latin1_locale():
    """A Latin-1 locale: the machine's own, or one built into a temporary LOCPATH."""
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for name in names:
        if name.lower().replace("-", "").endswith(".iso88591"):
            return {"LC_ALL": name}
    locales = os.path.join(WORK, "locales")
    os.mkdir(locales)
    subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", os.path.join(locales, "en_US.ISO-8859-1")],
                   check=True, capture_output=True)
    return {"LC_ALL": "en_US.ISO-8859-1", "LOCPATH": locales}


def test_locales_without_utf8():
    # A UTF-8 locale that is named but not installed still means UTF-8.
    tramo = Tramo(env(LC_ALL=None, LANG="xx_XX.UTF-8"), rows=25)
    tramo.read_until("╔═".encode())
    tramo.send(b"9")
    tramo.status()
    latin1 = latin1_locale()
    # A category naming a locale that is not installed leaves the characters as LANG says.
    latin1_by_lang = {**latin1, "LC_ALL": None, "LANG": latin1["LC_ALL"], "LC_TIME": "xx_XX.UTF-8"}
    for label, changes, typed in (("Latin-1", latin1, b"\xe9"), ("Latin-1 by LANG", latin1_by_lang, b"\xe9"),
                                  ("C", {"LC_ALL": "C"}, b"")):
        tramo = Tramo(env(**changes), rows=25)
        tramo.read_until(b"Enter choice:")
        if b"\x1b(0" not in tramo.output:
            fail(f"{label}: the frame should be drawn with the terminal's line-drawing set", tramo.output)
        tramo.send(b"4")
        tramo.read_until(b"Change to what directory:")
        tramo.send(b"x" + typed + b"y\r")
        tramo.read_until(b"Press any key to continue")
        if typed and b"x" + typed + b"y" not in tramo.output:
            fail(f"{label}: the typed {typed!r} should be echoed in the locale's own byte", tramo.output)
        tramo.send(b" ")
        tramo.read_until(b"Enter choice:")
        tramo.send(b"9")
        status = tramo.status()
        final = tramo.output.rsplit(b"\x1b[?1049l", 1)[-1]
        if status != 0 or b"+=====" not in final or b"Finished." not in final:
            fail(f"{label}: the final screen should be printed in the locale's characters", tramo.output)
        if UTF8_SEQUENCE.search(tramo.output):
            fail(f"{label}: tramo wrote UTF-8: {UTF8_SEQUENCE.search(tramo.output).group()!r}", tramo.output)
        if re.search(rb"[\x80-\x9f]", tramo.output):
            fail(f"{label}: tramo wrote a C1 control byte, which can swallow what follows", tramo.output)
        if not typed and re.search(rb"[\x80-\xff]", tramo.output):
            fail(f"{label}: an ASCII locale should get ASCII only", tramo.output)


for test in (test_help_and_version, test_unusable_terminal_types, test_resize_request, test_terminal_without_size,
             test_ending_signals_end_it_by_the_signal, test_terminal_closed_under_a_leader_that_ignores_hangups, test_locales_without_utf8):
    test()
print("PASS")
