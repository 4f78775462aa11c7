"""Reads a Stata or SAS transport file back with pandas and prints it as
stat_export_test.cpp compares it:

  L <TAB> file label
  N <TAB> note                              (haven: the notes or documents)
  C <TAB> name <TAB> label <TAB> dtype      (one line per column)
  R <TAB> field <TAB> field ...            (one line per row)

A number is printed in hexadecimal (float.hex, exact), a missing value as
NA, text as T followed by the text with TAB, LF, CR and backslash escaped
(\\t \\n \\r \\\\).

  read_back.py stata|xport FILE...

Each file's lines follow a line F <TAB> FILE. Transport files are read as
Windows-1252.
"""

import math
import sys

import pandas as pd


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def field(value):
    if isinstance(value, str):
        return "T" + escaped(value)
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "NA"
    return float(value).hex()


def dump(kind, path):
    if kind == "stata":
        with pd.io.stata.StataReader(path) as reader:
            frame = reader.read(convert_missing=False)
            label = reader.data_label
            labels = reader.variable_labels()
            notes = []
    else:
        encoding = "cp1252"
        reader = pd.read_sas(path, format="xport", iterator=True, encoding=encoding)
        label = reader.member_info["label"]
        notes = []
        labels = {f["name"].decode(encoding): f["label"].decode(encoding).rstrip() for f in reader.fields}
        frame = reader.read()
        reader.close()
    out = ["F\t" + path, "L\t" + label] + ["N\t" + note for note in notes]
    for name in frame.columns:
        out.append("C\t%s\t%s\t%s" % (name, labels.get(name, ""), frame[name].dtype))
    columns = [frame[name].tolist() for name in frame.columns]
    for row in zip(*columns):
        out.append("R\t" + "\t".join(field(v) for v in row))
    sys.stdout.write("\n".join(out) + "\n")


for name in sys.argv[2:]:
    dump(sys.argv[1], name)
