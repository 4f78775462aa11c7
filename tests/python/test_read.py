"""vortab.read, read_metadata, read_pandas and iter_chunks against files laid
out by the test builders."""

import ast
import inspect
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pytest

import vortab
from conftest import MAC_MISSING, PC_MISSING_AS_NUMBER, interrupt_when_open, mac_bytes, vtbtool_info

FORMS = ["pc", "mac"]
PUBLIC_FUNCTIONS = ("read", "read_pandas", "read_metadata", "iter_chunks", "write", "convert")

# Bit patterns most significant byte first: ordinary numbers, signed zero,
# infinities, a denormal, NaNs with payloads (stored as data), the Mac
# marker and the PC marker as a number.
DOUBLES = [
    struct.pack(">d", 1.5),
    struct.pack(">d", -0.0),
    struct.pack(">d", math.inf),
    struct.pack(">d", -math.inf),
    bytes.fromhex("0000000000000001"),
    bytes.fromhex("7FF8000000000000"),
    bytes.fromhex("7FF0000000000123"),
    bytes.fromhex("FFF8DEADBEEF0001"),
    MAC_MISSING,
    PC_MISSING_AS_NUMBER,
    struct.pack(">d", -9.999999999999997e35 * 1.0000001),
]
SINGLES = [
    struct.pack(">f", 1.5),
    struct.pack(">f", -0.0),
    struct.pack(">f", math.inf),
    bytes.fromhex("00000001"),
    bytes.fromhex("7FC00001"),
    bytes.fromhex("FF800123"),
    MAC_MISSING[:4],
    bytes.fromhex("C76812F9"),
]


def missing_in(form, bits):
    # A Mac value of -1.0E36 arrives in the PC form as the PC marker.
    return bits == MAC_MISSING or (form == "pc" and bits == PC_MISSING_AS_NUMBER)


def value_file(files, form, precision):
    patterns = DOUBLES if precision == 2 else SINGLES
    names = ["X", "NOTE$", "Y"]
    cases = [[patterns[i], b"CASE %d" % i, patterns[-1 - i]] for i in range(len(patterns))]
    return files("values", form, mac_bytes(names, cases, precision=precision)), patterns


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("precision", [1, 2])
def test_values_bit_for_bit(files, form, precision):
    path, patterns = value_file(files, form, precision)
    unsigned = ">u8" if precision == 2 else ">u4"
    expected_x = np.frombuffer(b"".join(patterns), dtype=unsigned)
    expected_y = np.frombuffer(b"".join(reversed(patterns)), dtype=unsigned)
    view = np.uint64 if precision == 2 else np.uint32
    dtype = np.float64 if precision == 2 else np.float32

    data, meta = vortab.read(path, missing="mask")
    assert list(data) == ["X", "NOTE", "Y"]
    assert meta.form == form and meta.precision == precision
    for name, expected, order in (("X", expected_x, patterns), ("Y", expected_y, list(reversed(patterns)))):
        column = data[name]
        assert isinstance(column, np.ma.MaskedArray) and column.dtype == dtype
        mask = [precision == 2 and missing_in(form, bits) for bits in order]
        assert list(np.ma.getmaskarray(column)) == mask
        # Every value that is not missing keeps its bits, NaN payloads included.
        keep = ~np.array(mask)
        assert (column.data.view(view)[keep] == expected[keep].astype(view)).all()
    assert list(data["NOTE"]) == ["CASE %d" % i for i in range(len(patterns))]

    plain, _ = vortab.read(path)
    x = plain["X"]
    assert type(x) is np.ndarray and x.dtype == dtype
    for i, bits in enumerate(patterns):
        if precision == 2 and missing_in(form, bits):
            assert math.isnan(x[i])
        else:
            assert x.view(view)[i] == expected_x.astype(view)[i]


def test_single_precision_has_no_missing_values(files):
    path = files("single", "mac", mac_bytes(["A"], [[MAC_MISSING[:4]]], precision=1))
    data, _ = vortab.read(path, missing="mask")
    assert not np.ma.getmaskarray(data["A"]).any()


@pytest.mark.parametrize("form,codec", [("pc", "cp437"), ("mac", "mac_roman")])
def test_text_decoded_by_form(files, form, codec):
    high = bytes(range(0x80, 0x100))
    values = [high[i:i + 12] for i in range(0, 128, 12)]
    comment = b"Caf\x82 \x8e" + b"\x00\t"
    path = files("text", form, mac_bytes(["\x8eT\xe9$", "N"], [[v, 1.0] for v in values],
                                         comments=(comment, b"$ end")))
    data, meta = vortab.read(path)
    assert meta.encoding == ("cp437" if form == "pc" else "macroman")
    assert list(data[next(iter(data))]) == [v.decode(codec).rstrip(" ") for v in values]
    assert list(data)[0] == "\x8eT\xe9".encode("latin-1").decode(codec)
    # The NUL is no trailing padding here: the tab after it keeps it, and a tab is text.
    assert meta.comments == [b"Caf\x82 \x8e".decode(codec) + "\ufffd\t", "$ end"]
    assert meta.variables[0].stored_name == ("\x8eT\xe9" + " " * 5 + "$   ").encode("latin-1").decode(codec)

    other, meta = vortab.read(path, encoding="latin1")
    assert meta.encoding == "latin1"
    # The C1 controls that latin1 gives bytes 0x80..0x9F are replaced.
    c1 = {c: "\ufffd" for c in range(0x80, 0xA0)}
    assert list(other[next(iter(other))]) == [v.decode("latin-1").translate(c1).rstrip(" ") for v in values]


def test_control_bytes_and_padding(files):
    values = [b"A\x00B\x00\x00", b"\x1b[2J   ", b"  lead", b"\x00" * 12, b"x\r\ny\t"]
    path = files("controls", "mac", mac_bytes(["T$"], [[v] for v in values]))
    data, _ = vortab.read(path)
    # TAB, LF and CR are text; every other control character is replaced.
    assert list(data["T"]) == ["A\ufffdB", "\ufffd[2J", "  lead", "", "x\r\ny\t"]


def test_undecodable_bytes_warn(files):
    path = files("utf", "mac", mac_bytes(["T$"], [[b"ok\xff\xfe"], [b"\xc3\xa9"]]))
    with pytest.warns(UnicodeWarning, match="2 bytes do not decode as utf-8"):
        data, meta = vortab.read(path, encoding="utf-8")
    assert list(data["T"]) == ["ok\ufffd\ufffd", "\u00e9"]
    assert meta.replaced_bytes == 2
    # Warnings made errors raise; a path that is no UTF-8 is shown as Python shows it.
    odd = os.path.join(os.path.dirname(os.fsencode(path)), b"\xe9.vtb")
    os.rename(path, odd)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for call in (vortab.read, vortab.read_pandas, lambda p, **k: list(vortab.iter_chunks(p, 1, **k))):
            with pytest.raises(UnicodeWarning, match="2 bytes do not decode") as raised:
                call(odd, encoding="utf-8")
            assert str(raised.value).startswith(os.fsdecode(odd))


def test_clean_names(files):
    names = ["DUP", "DUP", "", "  LEAD", "CITY$", "A_2", "A", "A"]
    path = files("names", "mac", mac_bytes(names, [[1.0, 2.0, 3.0, 4.0, b"X", 6.0, 7.0, 8.0]]))
    data, meta = vortab.read(path)
    assert list(data) == ["DUP", "DUP_2", "V3", "LEAD", "CITY", "A_2", "A", "A_3"]
    assert [v.stored_name for v in meta.variables][:5] == ["DUP" + " " * 9, "DUP" + " " * 9, " " * 12,
                                                          "  LEAD      ", "CITY    $   "]
    assert [v.kind for v in meta.variables] == ["numeric"] * 4 + ["character"] + ["numeric"] * 3
    assert [v.index for v in meta.variables] == list(range(8))


@pytest.mark.parametrize("form", FORMS)
def test_metadata_agrees_with_vtbtool_info(files, form):
    mac = mac_bytes(["AGE", "CITY$", "W"], [[float(i), b"T%d" % i, 2.0 * i] for i in range(7)],
                    comments=(b"FIRST", b"SECOND", b"$ LAST"), type_code=7, opening=(10 if form == "mac" else 20, 3, 4),
                    tail=b"\x01\x02\x03" if form == "mac" else b"")
    path = files("meta", form, mac)
    meta = vortab.read_metadata(path)
    code, info, _ = vtbtool_info(path)
    assert code == 0
    assert meta.form == info["form"]
    assert meta.precision == info["precision"]
    assert meta.type_code == info["typeCode"] == 7
    assert meta.opening == info["openingValues"]
    assert meta.comments == info["comments"]
    assert [v.kind for v in meta.variables] == [v["kind"] for v in info["variables"]]
    assert meta.case_count == info["wholeCases"] == 7
    assert meta.trailing_bytes == info["leftoverBytes"]
    assert meta.variables[1].name == "CITY"


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("cut", [1, 5])
def test_truncated_last_case(tmp_path, files, form, cut):
    path = files("cut", form, mac_bytes(["A", "B$"], [[float(i), b"V%d" % i] for i in range(4)]))
    with open(path, "rb") as f:
        whole = f.read()
    # The PC trailer goes too when the file is cut.
    cut_path = str(tmp_path / "cut.vtb")
    with open(cut_path, "wb") as f:
        f.write(whole[:-cut - (1 if form == "pc" else 0)])
    data, meta = vortab.read(cut_path)
    # A PC record that lacks only its last length byte is whole.
    whole_cases = 4 if form == "pc" and cut == 1 else 3
    info = vtbtool_info(cut_path)[1]
    assert meta.case_count == info["wholeCases"] == whole_cases
    assert list(data["A"]) == [float(i) for i in range(whole_cases)]
    assert meta.trailing_bytes == info["leftoverBytes"]


@pytest.mark.parametrize("form", FORMS)
def test_no_variables(files, form):
    path = files("empty", form, mac_bytes([], []))
    data, meta = vortab.read(path)
    assert data == {} and meta.case_count == 0 and meta.variables == []
    frame, _ = vortab.read_pandas(path)
    assert frame.shape == (0, 0)


def wide(files, form, cases=50):
    names = ["N1", "T1$", "N2", "N3", "T2$"]
    rows = [[float(i), b"a%d" % i, MAC_MISSING if i % 3 == 0 else -float(i), i * 0.5, b"b%d" % i]
            for i in range(cases)]
    return files("wide", form, mac_bytes(names, rows))


@pytest.mark.parametrize("form", FORMS)
def test_selections(files, form):
    path = wide(files, form)
    data, meta = vortab.read(path, columns=["T2", "N3", "N1"])
    assert list(data) == ["T2", "N3", "N1"]  # the order asked
    frame, _ = vortab.read_pandas(path, columns=["T2", "N3", "N1"])
    assert list(frame.columns) == ["T2", "N3", "N1"]
    np.testing.assert_array_equal(frame["N3"], data["N3"])
    for read in (vortab.read, vortab.read_pandas, vortab.iter_chunks):
        with pytest.raises(ValueError, match="column N1 is asked for twice"):
            read(path, columns=["N1", "T2", "N1"])
    whole, _ = vortab.read(path)
    cases = [(0, 1), (0, None), (49, 1), (49, 5), (50, 3), (200, None), (10, 0), (5, 10), (3, 2**63 - 1),
             (2**63 - 1, 2**63 - 1)]
    for offset, limit in cases:
        part, meta = vortab.read(path, row_offset=offset, row_limit=limit)
        end = 50 if limit is None else min(50, offset + limit)
        for name in whole:
            np.testing.assert_array_equal(part[name], whole[name][offset:end])
        assert meta.case_count == 50
    with pytest.raises(ValueError, match="unknown column N9; the file's columns are: N1, T1, N2, N3, T2"):
        vortab.read(path, columns=["N9"])


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("missing", ["nan", "mask"])
def test_chunks_equal_one_read(files, form, missing):
    path = wide(files, form, cases=103)
    whole, _ = vortab.read(path, missing=missing, row_offset=2, row_limit=99, columns=["N2", "T1"])
    chunks = list(vortab.iter_chunks(path, 10, missing=missing, row_offset=2, row_limit=99, columns=["N2", "T1"]))
    assert [len(c["N2"]) for c, _ in chunks] == [10] * 9 + [9]
    for name in whole:
        joined = (np.ma.concatenate if missing == "mask" else np.concatenate)([c[name] for c, _ in chunks])
        np.testing.assert_array_equal(joined, whole[name])
        if missing == "mask":
            assert (np.ma.getmaskarray(joined) == np.ma.getmaskarray(whole[name])).all()
    assert list(vortab.iter_chunks(path, 1000, row_offset=500)) == []


def test_chunk_read_again_after_a_failure(tmp_path):
    # A chunk that fails half way (here the file is cut under it, and then
    # mended) is read again from its first case by the next call.
    path = tmp_path / "c.vtb"
    vortab.write(str(path), {f"V{i}": np.arange(10_000.0) + i for i in range(256)}, form="mac")
    whole = path.read_bytes()
    case = 256 * 8
    chunks = vortab.iter_chunks(str(path), 4000, columns=["V0"])
    assert next(chunks)[0]["V0"][0] == 0.0
    os.truncate(path, len(whole) - 5000 * case)
    with pytest.raises(vortab.InvalidFile, match="changed while it was read"):
        next(chunks)
    path.write_bytes(whole)
    assert next(chunks)[0]["V0"].tolist() == list(np.arange(4000.0, 8000.0))


@pytest.mark.parametrize("form", FORMS)
def test_threads_give_the_same_values(files, form):
    # Some 20 MiB of random bit patterns (NaN payloads, infinities,
    # denormals, the marker) with text, in parts on many threads: every
    # value as the file's bytes say, whatever the threads. The PC file
    # also lacks its trailer and its last case's final length byte.
    rng = np.random.default_rng(35)
    cases, numeric = 60_001, 40
    bits = rng.integers(0, 2**64, size=(cases, numeric), dtype=np.uint64, endpoint=False)
    bits[rng.random((cases, numeric)) < 0.01] = np.frombuffer(MAC_MISSING, dtype=">u8")[0]
    text = np.char.mod(b"T%09d", np.arange(cases)).astype("S12")
    records = np.empty(cases, dtype=[("n", ">u8", (numeric,)), ("t", "S12")])
    records["n"], records["t"] = bits, text
    names = [f"N{i}" for i in range(numeric)] + ["T$"]
    path = files("threads", form, mac_bytes(names, []) + records.tobytes())
    if form == "pc":
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - 2)
    missing = bits == np.frombuffer(MAC_MISSING, dtype=">u8")[0]
    if form == "pc":  # a Mac value that is the PC marker once reversed is missing there too
        missing |= bits == np.frombuffer(PC_MISSING_AS_NUMBER, dtype=">u8")[0]
    for threads in (1, 2, 7, 64, None):
        for offset, limit in ((0, None), (12_345, 30_001)):
            data, meta = vortab.read(path, missing="mask", threads=threads, row_offset=offset, row_limit=limit)
            rows = slice(offset, offset + limit if limit else cases)
            assert meta.case_count == cases
            for i in (0, 17, numeric - 1):
                column = data[f"N{i}"]
                mask = np.ma.getmaskarray(column)
                assert (mask == missing[rows, i]).all(), (threads, i)
                assert (column.data.view(np.uint64)[~mask] == bits[rows, i][~mask]).all(), (threads, i)
            assert data["T"].tolist() == [t.decode() for t in text[rows]]
        plain, _ = vortab.read(path, threads=threads, columns=["N3"])
        assert np.isnan(plain["N3"][missing[:, 3]]).all()
        frame, _ = vortab.read_pandas(path, threads=threads, columns=["N5", "N6"])
        assert (frame["N6"].to_numpy().view(np.uint64)[~missing[:, 6]] == bits[~missing[:, 6], 6]).all()


@pytest.mark.parametrize("column", ["N1", "T"])  # the interpreter's lock released, and held
def test_ctrl_c_stops_a_long_read(files, column):
    # 4 GiB of cases, all zeros (a sparse file); a real SIGINT arrives once
    # the read has the file open. The handler notes whether the read still
    # had the file open when Python ran it.
    path = files("long", "mac", mac_bytes([f"N{i}" for i in range(1, 256)] + ["T$"], []))
    os.truncate(path, 4 << 30)

    def reading():
        return any(os.path.realpath(f"/proc/self/fd/{fd}") == os.path.realpath(path)
                   for fd in os.listdir("/proc/self/fd"))

    def handler(signum, frame):
        raise KeyboardInterrupt(reading())

    previous = signal.signal(signal.SIGINT, handler)
    killer = interrupt_when_open(os.getpid(), file=path)
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            vortab.read(path, columns=[column])
            time.sleep(60)
        killer.wait()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert raised.value.args == (True,)
    assert not reading()


def test_read_pandas(files):
    path = wide(files, "pc", cases=6)
    frame, meta = vortab.read_pandas(path)
    assert list(frame.columns) == ["N1", "T1", "N2", "N3", "T2"]
    assert str(frame["N2"].dtype) == "float64" and frame["N2"].isna().sum() == 2
    masked, _ = vortab.read_pandas(path, missing="mask")
    assert str(masked["N2"].dtype) == "Float64"
    assert masked["N2"].isna().tolist() == [True, False, False, True, False, False]
    assert masked["T1"].tolist() == ["a%d" % i for i in range(6)]


def test_invalid_files_give_vtbtools_reason(tmp_path, files):
    cases = {
        "empty": b"",
        "no terminator": mac_bytes(["A"], [], comments=(b"NOT",) * 21),
        "precision": mac_bytes(["A"], [], precision=3),
        "cut name": mac_bytes(["A", "B"], [])[:-3],
    }
    for label, content in cases.items():
        path = str(tmp_path / (label.replace(" ", "_") + ".vtb"))
        with open(path, "wb") as f:
            f.write(content)
        code, info, _ = vtbtool_info(path)
        assert code == 1 and not info["valid"]
        for call in (vortab.read, vortab.read_metadata, vortab.read_pandas, lambda p: vortab.iter_chunks(p)):
            with pytest.raises(vortab.InvalidFile) as raised:
                call(path)
            assert raised.value.reason == info["reason"], label
            assert raised.value.path == path
            assert str(raised.value) == f"{path}: not a valid system file: {info['reason']}"
            assert isinstance(raised.value, ValueError)


def read_as_nobody(path):
    """What vortab.read of a copy of PATH (its mode kept) gives the user
    nobody, as setpriv makes it: the copy and the module in a directory
    anyone may enter, since the build may lie under a home only root
    enters."""
    shared = tempfile.mkdtemp()
    try:
        os.chmod(shared, 0o755)
        copy = os.path.join(shared, os.path.basename(path))
        shutil.copy2(path, copy)
        shutil.copy2(vortab.__file__, shared)
        script = ("import os, sys, vortab\n"
                  "try:\n    vortab.read(sys.argv[1]); print('read')\n"
                  "except OSError as e:\n"
                  "    print(type(e).__name__, e.errno, os.path.basename(e.filename))\n")
        done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               sys.executable, "-c", script, copy], cwd="/", capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=shared))
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()
    finally:
        shutil.rmtree(shared)


def test_host_errors(tmp_path, files):
    missing = str(tmp_path / "nothing.vtb")
    with pytest.raises(FileNotFoundError) as raised:
        vortab.read(missing)
    assert raised.value.errno == 2 and raised.value.filename == missing
    with pytest.raises(IsADirectoryError):
        vortab.read_metadata(str(tmp_path))
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    with pytest.raises(OSError):
        vortab.read(fifo)
    locked = wide(files, "mac", cases=2)
    os.chmod(locked, 0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            vortab.read(locked)
    else:
        assert read_as_nobody(locked) == "PermissionError 13 " + os.path.basename(locked)
    # os.PathLike and bytes are accepted; a name that is no UTF-8 too.
    os.chmod(locked, 0o644)
    if os.geteuid() == 0:
        assert read_as_nobody(locked) == "read"  # the mode alone refused it
    assert vortab.read_metadata(type(tmp_path)(locked)).case_count == 2
    odd = os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9.vtb")
    os.rename(locked, odd)
    assert vortab.read_metadata(odd).case_count == 2
    with pytest.raises(FileNotFoundError) as raised:
        vortab.read(odd + b"x")
    assert raised.value.filename == os.fsdecode(odd + b"x")


def test_bad_arguments(files):
    path = wide(files, "mac", cases=2)
    for kwargs, error in [
        ({"columns": "N1"}, TypeError),
        ({"columns": [1]}, TypeError),
        ({"row_offset": -1}, ValueError),
        ({"row_offset": 1.5}, TypeError),
        ({"row_limit": "3"}, TypeError),
        ({"row_limit": True}, TypeError),
        ({"encoding": "ebcdic"}, ValueError),
        ({"encoding": 437}, TypeError),
        ({"encoding": "raw"}, ValueError),
        ({"missing": "zero"}, ValueError),
        ({"missing": None}, TypeError),
        ({"threads": 0}, ValueError),
        ({"threads": 1025}, ValueError),
        ({"threads": 2.0}, TypeError),
        ({"threads": True}, TypeError),
    ]:
        with pytest.raises(error):
            vortab.read(path, **kwargs)
    with pytest.raises(TypeError):
        vortab.read(12345)
    with pytest.raises(ValueError, match="embedded null byte"):
        vortab.read(path + "\0")
    # Counts beyond 64 bits are simply more than the file holds.
    assert len(vortab.read(path, row_offset=2**70)[0]["N1"]) == 0
    assert len(vortab.read(path, row_limit=2**70)[0]["N1"]) == 2
    assert len(list(vortab.iter_chunks(path, 2**70))) == 1
    with pytest.raises(ValueError, match="must not be negative"):
        vortab.read(path, row_limit=-(2**70))
    for size, error in [(0, ValueError), ("10", TypeError)]:
        with pytest.raises(error):
            vortab.iter_chunks(path, size)
    with pytest.raises(TypeError):
        vortab.read(path, "N1")  # the options are keywords


def test_documented():
    assert "system files" in vortab.__doc__
    for name in PUBLIC_FUNCTIONS:
        assert getattr(vortab, name).__doc__
    stub = os.path.join(os.path.dirname(vortab.__file__), "vortab.pyi")
    assert os.path.exists(stub)
    with open(stub) as f:
        text = f.read()
    for name in ("def read(", "def write(", "class Metadata", "class InvalidFile"):
        assert name in text
    # The stubs' parameters are the module's: names, kinds and defaults.
    def parameters(function):
        arguments = function.args
        defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
        shape = [(a.arg, "positional", d) for a, d in zip(arguments.args, defaults)]
        shape += [(a.arg, "keyword", d) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
        return [(name, kind, None if d is None else ast.literal_eval(d)) for name, kind, d in shape]

    stubs = {f.name: parameters(f) for f in ast.parse(text).body if isinstance(f, ast.FunctionDef)}
    for name in PUBLIC_FUNCTIONS:
        real = [
            (p.name, "keyword" if p.kind == p.KEYWORD_ONLY else "positional", None if p.default is p.empty else p.default)
            for p in inspect.signature(getattr(vortab, name)).parameters.values()
        ]
        assert real == stubs[name], name
        assert getattr(vortab, name).__module__ == "vortab"


@pytest.mark.parametrize("change", ["rewritten", "appended", "cut short"])
def test_a_file_changed_while_it_is_read(tmp_path, change):
    # Another program changes the file between two chunks: the read that
    # ends it raises InvalidFile with that reason, and no mix of old and
    # new cases passes for the file.
    path = tmp_path / "s.vtb"
    vortab.write(str(path), {"A": np.arange(1000.0)}, form="mac")
    chunks = vortab.iter_chunks(str(path), 100)
    next(chunks)
    size = os.path.getsize(path)
    with open(path, "r+b") as other:
        if change == "rewritten":
            time.sleep(0.01)  # a change time the file system can tell from the first
            other.seek(size // 2)
            other.write(b"\0" * 8)
        elif change == "appended":
            other.seek(0, os.SEEK_END)
            other.write(b"\0" * 16)
        else:
            other.truncate(size // 2)
    with pytest.raises(vortab.InvalidFile) as raised:
        for _ in chunks:
            pass
    assert raised.value.reason == "changed while it was read"
