# The Python half of the reader matrix (see reader_matrix_test.cpp): each
# export read by Python's csv and json modules and by pandas, every cell
# compared with what the file holds: numbers by their bits, text exactly.
#
# usage: matrix.py NAME...   (NAME.csv, NAME.tsv, NAME.jsonl, NAME.expected.json)
#
# What a reader does to a value whatever the file holds is listed in KNOWN
# and not held against the table:
# - pandas reads an empty field as NaN, so an empty text comes back as NaN
#   in read_csv and read_table (JSON Lines keeps "").
# - pandas.read_json's exact number parser (precise_float=True) refuses a
#   subnormal number such as 5e-324 ("Range error when decoding numeric as
#   double": strtod reports the underflow), and its default parser reads it
#   as 0 and is not exact: a file that holds one is read by the default
#   parser and only its text is compared.
import csv
import json
import math
import struct
import sys

import pandas as pd

failures = []


def bits(value, kind):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    return struct.pack('>d' if kind == 'd' else '>f', float(value)).hex()


def compare(reader, name, expected, columns, text_only=False):
    """columns: one list of cells per expected column, in order."""
    want = expected['rows']
    if len(columns) != len(expected['columns']):
        failures.append(f'{reader} {name}: {len(columns)} columns, not {len(expected["columns"])}')
        return
    for c, (column, kind) in enumerate(zip(expected['columns'], expected['kinds'])):
        got = columns[c]
        if len(got) != len(want):
            failures.append(f'{reader} {name}: column {column} has {len(got)} rows, not {len(want)}')
            continue
        for r, cell in enumerate(got):
            wanted = want[r][c]
            if kind == 't':
                if reader in ('pandas.read_csv', 'pandas.read_table') and wanted == '' and \
                        isinstance(cell, float) and math.isnan(cell):
                    continue  # KNOWN: an empty field is NaN to pandas
                if cell != wanted:
                    failures.append(f'{reader} {name} row {r} {column}: {cell!r}, not {wanted!r}')
            elif not text_only:
                value = None if cell == '' else cell
                if bits(value, kind) != wanted:
                    failures.append(f'{reader} {name} row {r} {column}: {cell!r} ({bits(value, kind)}), not {wanted}')


def check_header(reader, name, header, expected):
    if list(header) != expected['columns']:
        failures.append(f'{reader} {name}: header {list(header)}, not {expected["columns"]}')


for name in sys.argv[1:]:
    expected = json.load(open(f'{name}.expected.json', encoding='utf-8'))
    columns = expected['columns']

    for reader, suffix, delimiter in (('csv', 'csv', ','), ('csv (tab)', 'tsv', '\t')):
        with open(f'{name}.{suffix}', encoding='utf-8', newline='') as f:
            rows = list(csv.reader(f, delimiter=delimiter))
        check_header(reader, name, rows[0], expected)
        compare(reader, name, expected, [list(col) for col in zip(*rows[1:])])

    with open(f'{name}.jsonl', encoding='utf-8') as f:
        objects = [json.loads(line) for line in f]
    check_header('json', name, objects[0].keys(), expected)
    compare('json', name, expected, [[o[c] for o in objects] for c in columns])

    # pandas' own number parser is not exact: round_trip is the one that is.
    try:
        json_frame, json_text_only = pd.read_json(f'{name}.jsonl', lines=True, precise_float=True), False
    except ValueError as error:
        if 'Range error' not in str(error):
            raise
        json_frame, json_text_only = pd.read_json(f'{name}.jsonl', lines=True), True  # KNOWN: subnormals
    for reader, frame, text_only in (
            ('pandas.read_csv', pd.read_csv(f'{name}.csv', float_precision='round_trip'), False),
            ('pandas.read_table', pd.read_table(f'{name}.tsv', float_precision='round_trip'), False),
            ('pandas.read_json', json_frame, json_text_only)):
        check_header(reader, name, frame.columns, expected)
        compare(reader, name, expected, [list(frame[c]) for c in columns], text_only)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
