"""Reads SPSS files (.sav, .zsav, .por) back with PSPP, which shares no code
with ReadStat, and prints them as read_back.py does:

  L <TAB> file label                      (DISPLAY FILE LABEL)
  N <TAB> document line                   (DISPLAY DOCUMENTS)
  C <TAB> name <TAB> label <TAB> width    (DISPLAY DICTIONARY; width 0: numeric)
  R <TAB> field <TAB> field ...           (pspp-convert to CSV)
  W <TAB> what PSPP said                  (each warning or error)

A number is printed in hexadecimal (float.hex, exact), system-missing as
NA, text as T followed by the text with TAB, LF, CR and backslash escaped
(\\t \\n \\r \\\\).

  read_back_pspp.py FILE...

Each file's lines follow a line F <TAB> FILE. PSPP's own files are made
beside FILE and removed.
"""

import csv
import os
import subprocess
import sys


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def tables(path):
    """The tables of PSPP's CSV output: title -> rows."""
    found = {}
    title = None
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) == 1 and row[0].startswith("Table: "):
                title = row[0][len("Table: "):]
                found[title] = []
            elif row and title is not None:
                found[title].append(row)
            elif not row:
                title = None
    return found


def dump(path):
    out = ["F\t" + path]
    syntax, listing, data = path + ".sps", path + ".out.csv", path + ".data.csv"
    quoted = path.replace('"', '""')
    with open(syntax, "w", encoding="utf-8") as f:
        f.write('GET FILE="%s".\nDISPLAY FILE LABEL.\nDISPLAY DOCUMENTS.\nDISPLAY DICTIONARY.\n' % quoted)
    try:
        said = subprocess.run(["pspp", "-o", listing, syntax], capture_output=True, text=True)
        for line in (said.stdout + said.stderr).splitlines():
            if "warning" in line.lower() or "error" in line.lower():
                out.append("W\t" + escaped(line))
        if said.returncode != 0:
            out.append("W\tpspp exited with %d" % said.returncode)
            return out
        found = tables(listing)
        label = found.get("File Label", [["Label", "(none)"]])[0]
        out.append("L\t" + ("" if label[1] == "(none)" else escaped(label[1])))
        for row in found.get("Documents", []):
            if row[0] != "(none)":
                out.extend("N\t" + escaped(line) for line in row[0].split("\n"))
        variables = found.get("Variables", [])
        header = variables[0] if variables else []
        widths = []
        for row in variables[1:]:
            fields = dict(zip(header, row))
            numeric = not fields["Print Format"].startswith("A")
            widths.append(0 if numeric else int(fields["Width"]))
            out.append("C\t%s\t%s\t%d" % (fields["Name"], escaped(fields.get("Label", "")), widths[-1]))
        converted = subprocess.run(["pspp-convert", path, data], capture_output=True, text=True)
        for line in (converted.stdout + converted.stderr).splitlines():
            out.append("W\t" + escaped(line))
        if converted.returncode != 0:
            return out
        with open(data, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        for row in rows[1:]:
            fields = []
            for value, width in zip(row, widths):
                if width > 0:
                    fields.append("T" + escaped(value))
                elif value.strip() == "":
                    fields.append("NA")
                else:
                    fields.append(float(value).hex())
            out.append("R\t" + "\t".join(fields))
        return out
    finally:
        for made in (syntax, listing, data):
            if os.path.exists(made):
                os.remove(made)


for name in sys.argv[1:]:
    sys.stdout.write("\n".join(dump(name)) + "\n")
