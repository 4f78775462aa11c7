#!/usr/bin/python3
"""Runs every example of the README and the manual pages as written, as a
user runs them after installing, and fails naming each one that fails and
how.

  run_examples.py SOURCE_DIR BUILD_DIR [--list]

What counts as an example:
  README.md, docs/*.md
              indented code blocks (after a blank line, outside a fence) and
              fenced blocks marked sh, shell, bash or console (shell
              commands), python (a script for /usr/bin/python3) and r (a
              script for Rscript);
  man/*.1.in  .EX/.EE blocks anywhere, .nf/.fi blocks in EXAMPLES.
In a block where some lines begin with "$ ", those are the commands and the
others their output; elsewhere every line is a command ("\\" at the end of a
line continues it). The examples of one document run in order, in one
directory, so that a later one may read what an earlier one wrote.

Where they run: the build is installed (cmake --install) into ~/.local of a
home directory made for the run, as the README installs it, and every
example runs from a fresh shell there: only HOME, PATH (~/.local/bin first),
R_LIBS_USER (the prefix's R library) and the locale are set, so the
programs, the Python module and the R package are the installed ones. The
README's examples run in an empty scratch directory and read the installed
example files by their paths (~/.local/share/tramo/examples/...); those of
docs/ and of a manual page run in a directory holding copies of them, as
their text says.

An example fails when it ends with a status other than 0, prints an error
(a line of standard error that says "error" or a Python traceback), or
changes the installed example files. One that shows an error on purpose
says so in a comment ("# shows an error on purpose"): it fails when it shows
none. Commands that change the machine, need a server, take minutes or run
in the clone (its build/ and examples/) are listed below as not run, each
with its reason; those that need a tool that is not installed are skipped,
saying so. --list prints what would run.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# Not run, and why: the first pattern found in a command decides.
NOT_RUN = [
    (r"^\./setup\b", "installs Debian packages: changes the machine"),
    (r"\bapt(-get)? install\b", "installs the Debian package: changes the machine"),
    (r"\bcmake --install\b", "installs the programs into a prefix: changes the machine"),
    (r"\bcmake\b|\bcpack\b", "builds: the examples run in the build it would make"),
    (r"\bpsql\b", "needs a PostgreSQL server"),
    (r"_bench\b|\bbench/", "a benchmark: minutes of work, run by hand"),
    (r"(^|[\s/(])tramo\)?\s*$", "interactive: needs a terminal and keys (e2e.test_examples drives it)"),
    (r"(^|\s)R\s*$", "interactive: starts R, in which the r blocks that follow are run"),
    (r"(^|[\s=(:'\"])(\./)?(build|examples)/", "runs in the clone, in its build/ or examples/"),
]

ON_PURPOSE = re.compile(r"#\s*shows an error on purpose")
ERROR_LINE = re.compile(r"\berror\b|^Traceback ", re.IGNORECASE | re.MULTILINE)

# Skipped when the tool is not installed: (pattern, probe, what is missing).
NEEDS = [
    (r"\bvortab\b", ["/usr/bin/python3", "-c", "import vortab"], "the Python module vortab (built with pybind11)"),
    (r"\bpandas\b|read_pandas", ["/usr/bin/python3", "-c", "import pandas"], "pandas for /usr/bin/python3"),
    (r"library\(vortab\)", ["Rscript", "-e", "library(vortab)"], "the R package vortab"),
    (r"(^|[\s;|&(])Rscript\b", ["sh", "-c", "command -v Rscript"], "R (Rscript)"),
]

TIMEOUT = 120  # seconds, for each example


class Example:
    def __init__(self, document, line, kind, text):
        self.document, self.line, self.kind, self.text = document, line, kind, text

    def where(self):
        return f"{self.document}:{self.line}"


def shell_commands(document, first_line, lines):
    """The commands of one shell block, each with its line number."""
    prompted = any(line.startswith("$ ") for line in lines)
    commands, pending, start = [], "", None
    for number, line in enumerate(lines, first_line):
        if prompted:
            if not line.startswith("$ ") and not pending:
                continue  # output shown after a command
            line = line[2:] if line.startswith("$ ") else line
        if not pending and not line.strip():
            continue
        if start is None:
            start = number
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        text = (pending + line).strip()
        pending = ""
        if text and not text.startswith("#"):
            commands.append(Example(document, start, "shell", text))
        start = None
    return commands


def markdown_examples(path, name):
    examples = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^```\s*(\w*)", line)
        if fence:
            language = fence.group(1).lower()
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            body = lines[i + 1:end]
            if language in ("sh", "shell", "bash", "console"):
                examples += shell_commands(name, i + 2, body)
            elif language in ("python", "r"):
                examples.append(Example(name, i + 2, language, "\n".join(body) + "\n"))
            i = end + 1
            continue
        if line.startswith("    ") and line.strip() and (i == 0 or not lines[i - 1].strip()):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            examples += shell_commands(name, i + 1, [text[4:] for text in lines[i:end]])
            i = end
            continue
        i += 1
    return examples


def roff_text(line):
    """A line of a manual page as the reader sees it."""
    for escape, text in ((r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\(ti", "~"), (r"\&", ""),
                         (r"\e", "\\"), (r"\\", "\\")):
        line = line.replace(escape, text)
    return re.sub(r"\\f[BIRP]", "", line)


def manual_examples(path, name):
    examples, section, block = [], "", None
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif line in (".EX", ".nf") and (line == ".EX" or section == "EXAMPLES"):
            block = (number + 1, [])
        elif line in (".EE", ".fi") and block:
            examples += shell_commands(name, block[0], block[1])
            block = None
        elif block:
            if line.startswith(".") or line.startswith("'"):
                block[1].append("")  # a request, no text
            else:
                block[1].append(roff_text(line))
    return examples


def not_run(example):
    if example.kind != "shell":
        return None
    for pattern, reason in NOT_RUN:
        if re.search(pattern, example.text):
            return reason
    return None


def missing_tool(example, environment):
    text = example.text if example.kind != "r" else "Rscript " + example.text
    for pattern, probe, what in NEEDS:
        if re.search(pattern, text):
            try:
                found = subprocess.run(probe, env=environment, capture_output=True, timeout=60).returncode == 0
            except OSError:
                found = False
            if not found:
                return what
    return None


def install(build, home):
    """Installs the build into HOME/.local; returns the installed example files' directory."""
    prefix = os.path.join(home, ".local")
    done = subprocess.run([os.environ.get("CMAKE", "cmake"), "--install", build, "--prefix", prefix],
                          capture_output=True, timeout=300)
    if done.returncode != 0:
        sys.exit("cmake --install failed:\n" + done.stderr.decode("utf-8", "replace"))
    examples = os.path.join(prefix, "share", "tramo", "examples")
    if not os.path.isdir(examples):
        sys.exit(f"cmake --install put no example files into {examples}")
    return examples


def fresh_environment(home):
    """What a fresh login shell of a user who installed into ~/.local has."""
    local = os.path.join(home, ".local")
    environment = {
        "HOME": home,
        "PATH": os.path.join(local, "bin") + ":/usr/local/bin:/usr/bin:/bin",
        "R_LIBS_USER": os.path.join(local, "lib", "R", "site-library"),
        "LANG": "C.UTF-8",
        "PYTHONDONTWRITEBYTECODE": "1",
    }
    # The run's own temporary directory, and a sanitizer build's runtime.
    for name in ("TMPDIR", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            environment[name] = os.environ[name]
    return environment


def snapshot(directory):
    """Every file under `directory` with its bytes and mode."""
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = (f.read(), os.stat(path).st_mode)
    return files


def run(example, directory, environment):
    """None when the example ran well, else what went wrong."""
    if example.kind == "shell":
        command = ["bash", "-o", "pipefail", "-c", example.text]
    elif example.kind == "python":
        command = ["/usr/bin/python3", "-c", example.text]
    else:
        command = ["Rscript", "-e", example.text]
    try:
        done = subprocess.run(command, cwd=directory, env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"still running after {TIMEOUT} s"
    errors = done.stderr.decode("utf-8", "replace")
    shown = done.returncode != 0 or ERROR_LINE.search(errors)
    if ON_PURPOSE.search(example.text):
        return None if shown else "shows an error on purpose, says its comment, but showed none"
    if not shown:
        return None
    how = f"exit status {done.returncode}" if done.returncode > 0 else \
        f"ended by signal {-done.returncode}" if done.returncode < 0 else "printed an error"
    output = (errors or done.stdout.decode("utf-8", "replace")).strip().split("\n")
    return how + "".join("\n      " + line for line in output[-12:])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, build = sys.argv[1], os.path.realpath(sys.argv[2])
    listing = "--list" in sys.argv[3:]
    documents = [("README.md", markdown_examples)]
    documents += [(os.path.join("docs", name), markdown_examples)
                  for name in sorted(os.listdir(os.path.join(source, "docs")) if os.path.isdir(os.path.join(source, "docs")) else [])
                  if name.endswith(".md")]
    documents += [(os.path.join("man", name), manual_examples)
                  for name in sorted(os.listdir(os.path.join(source, "man"))) if name.endswith(".1.in")]

    work = tempfile.mkdtemp(prefix="tramo-examples.")
    failures, ran = [], 0
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        installed = install(build, home)
        environment = fresh_environment(home)
        # What an example leaves in its temporary directory (a Dask
        # cluster's worker space) goes with the run's own directory.
        environment["TMPDIR"] = os.path.join(work, "tmp")
        os.makedirs(environment["TMPDIR"])
        before = snapshot(installed)
        for name, extract in documents:
            examples = extract(os.path.join(source, name), name)
            text = open(os.path.join(source, name), encoding="utf-8").read()
            if not examples and (name == "README.md" or ".SH EXAMPLES" in text or "\n.EX\n" in text):
                failures.append(f"{name}: no examples found (has the way they are written changed?)")
            # A scratch directory of its own for each document; a manual
            # page's holds copies of the example files.
            scratch = os.path.join(home, "scratch-" + name.replace("/", "_"))
            os.makedirs(scratch)
            if name != "README.md":
                for file in sorted(os.listdir(installed)):
                    shutil.copy(os.path.join(installed, file), scratch)
            for example in examples:
                label = example.text if example.kind == "shell" else f"({example.kind} block)"
                reason = not_run(example)
                if reason:
                    print(f"not run: {example.where()}: {label}: {reason}")
                    continue
                what = missing_tool(example, environment)
                if what:
                    print(f"skipped: {example.where()}: {label}: needs {what}, which is not installed")
                    continue
                if listing:
                    print(f"would run: {example.where()}: {label}")
                    continue
                ran += 1
                wrong = run(example, scratch, environment)
                if snapshot(installed) != before:
                    wrong = (wrong + "; and " if wrong else "") + f"it changed the installed example files ({installed})"
                    shutil.rmtree(installed)  # put back as installed, for the examples after it
                    for file, (data, mode) in before.items():
                        os.makedirs(os.path.dirname(os.path.join(installed, file)), exist_ok=True)
                        with open(os.path.join(installed, file), "wb") as f:
                            f.write(data)
                        os.chmod(os.path.join(installed, file), mode)
                if wrong:
                    failures.append(f"{example.where()}: {label}\n    {wrong}")
    finally:
        shutil.rmtree(work)
    if failures:
        print(f"\n{len(failures)} of the examples failed:", file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        sys.exit(1)
    print(f"{ran} examples ran as written")


if __name__ == "__main__":
    main()
