#!/usr/bin/env python3
"""Fixtures for the end-to-end tests: Macintosh-form system files, and an
independent PC-form rendering of them to hold the translations against.

  system_file.py mac OUT [--precision 1|2] [--names AGE,CITY$,...]
                         [--comments K] [--cases N | --size BYTES] [--seed S]
      writes a Mac-form file. A name ending in "$" is a character variable
      (its 9th byte is "$"). --size repeats a block of cases until the file
      is at least BYTES long, which is quick even for hundreds of megabytes.
      --hole BYTES then lengthens the file by a hole to at least BYTES, in
      whole cases of zeros that take no room on the disk.
  system_file.py pc MACFILE OUT
      writes the PC form of a Mac-form file, built here from the layout
      alone, so that it does not share a line with the program's own code.
  system_file.py layout FILE
      prints "FORM HEADERLENGTH RECORDLENGTH" of either form (the record
      length framing included), for size arithmetic in the shell.
"""

import argparse
import random
import struct
import sys

MAC_MISSING = bytes.fromhex("C76812F9CF7920E1")  # most significant byte first
PC_MISSING = bytes.fromhex("E32079CFF91268C7")  # as it lies in a PC-form file


def name_record(name):
    if name.endswith("$"):
        return name[:-1].ljust(8)[:8].encode() + b"$   "
    return name.ljust(12)[:12].encode()


def mac_header(names, precision, comments):
    out = struct.pack(">3i", 20, 0, 0)
    for j in range(comments):
        text = f"TEST FILE COMMENT {j + 1}" if j < comments - 1 else "$ LAST COMMENT"
        out += text.ljust(72).encode()
    out += struct.pack(">3i", len(names), 1, precision)
    for name in names:
        out += name_record(name)
    return out


def mac_case(rng, names, precision, number):
    numeric = b""
    text = b""
    for i, name in enumerate(names):
        if name.endswith("$"):
            # Bytes above 127 too: text is copied byte for byte, never converted.
            text += (f"V{number % 100000:05d}-" + "\x82\xe9\xff"[i % 3] + "..").encode("latin-1")[:12].ljust(12)
        elif precision == 2 and number % 7 == 3 and i == 0:
            numeric += MAC_MISSING
        elif precision == 2:
            numeric += struct.pack(">d", rng.uniform(-1e6, 1e6))
        else:
            numeric += struct.pack(">f", rng.uniform(-1e4, 1e4))
    return numeric + text


def write_mac(args):
    names = [n for n in args.names.split(",") if n]
    rng = random.Random(args.seed)
    header = mac_header(names, args.precision, args.comments)
    with open(args.out, "wb") as out:
        out.write(header)
        if args.size is None:
            for number in range(1, args.cases + 1):
                out.write(mac_case(rng, names, args.precision, number))
        else:
            block = b"".join(mac_case(rng, names, args.precision, n) for n in range(1, 4097))
            written = len(header)
            while written < args.size:
                out.write(block)
                written += len(block)
        if args.hole is not None:
            length = len(mac_case(rng, names, args.precision, 0))
            end = out.tell()
            if length and args.hole > end:
                out.truncate(end + -(-(args.hole - end) // length) * length)


def read_mac(data):
    """Header fields of a Mac-form file, and where its cases begin."""
    position = 12
    comments = []
    while True:
        record = data[position:position + 72]
        position += 72
        comments.append(record)
        if record[:1] == b"$":
            break
    count, type_code, precision = struct.unpack(">3i", data[position:position + 12])
    position += 12
    names = [data[position + 12 * i:position + 12 * i + 12] for i in range(count)]
    position += 12 * count
    return struct.unpack(">3i", data[:12]), comments, type_code, precision, names, position


def frame(data):
    """One record between its length bytes, in blocks of at most 128 bytes."""
    if not data:
        return b"\x00\x00"
    out = b""
    for start in range(0, len(data), 128):
        piece = data[start:start + 128]
        lead = 129 if len(data) - start > 128 else len(piece)
        trail = 129 if start + 128 < len(data) else lead
        out += bytes([lead]) + piece + bytes([trail])
    return out


def write_pc(args):
    data = open(args.mac, "rb").read()
    opening, comments, type_code, precision, names, position = read_mac(data)
    width = 4 * precision
    numeric = sum(1 for n in names if n[8:9] != b"$")
    character = len(names) - numeric
    length = numeric * width + 12 * character
    out = bytearray(b"\x4b")
    out += frame(struct.pack("<3H", 20 if len(names) <= 200 else 40, opening[1], opening[2]))
    for record in comments:
        out += frame(record)
    out += frame(struct.pack("<3H", len(names), type_code, precision))
    for name in names:
        out += frame(name)
    while length and position + 1 < len(data):
        case = data[position:position + length]
        position += length
        values = b""
        for i in range(numeric):
            value = case[i * width:(i + 1) * width][::-1]
            values += PC_MISSING if value == MAC_MISSING[::-1] else value
        out += frame(values + case[numeric * width:])
    out += b"\x82"
    open(args.out, "wb").write(out)


def layout(args):
    data = open(args.file, "rb").read(6000)
    if data[:2] == b"\x4b\x06":
        position = 9
        comments = 0
        while True:
            comments += 1
            first = data[position + 1:position + 2]
            position += 74
            if first == b"$":
                break
        count, _, precision = struct.unpack("<3H", data[position + 1:position + 7])
        position += 8
        names = [data[position + 14 * i + 1:position + 14 * i + 13] for i in range(count)]
        header = 17 + 74 * comments + 14 * count
        form = "pc"
    else:
        _, _, _, precision, names, header = read_mac(data)
        form = "mac"
    numeric = sum(1 for n in names if n[8:9] != b"$")
    length = numeric * 4 * precision + 12 * (len(names) - numeric)
    if form == "pc":
        length += 2 * max(1, -(-length // 128))
    print(form, header, length)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    mac = commands.add_parser("mac")
    mac.add_argument("out")
    mac.add_argument("--precision", type=int, default=1, choices=(1, 2))
    mac.add_argument("--names", default="AGE,WEIGHT,CITY$")
    mac.add_argument("--comments", type=int, default=2)
    mac.add_argument("--cases", type=int, default=10)
    mac.add_argument("--size", type=int)
    mac.add_argument("--hole", type=int)
    mac.add_argument("--seed", type=int, default=1)
    pc = commands.add_parser("pc")
    pc.add_argument("mac")
    pc.add_argument("out")
    sizes = commands.add_parser("layout")
    sizes.add_argument("file")
    args = parser.parse_args()
    {"mac": write_mac, "pc": write_pc, "layout": layout}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
