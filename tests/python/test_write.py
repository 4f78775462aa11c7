"""vortab.write and vortab.convert: round trips, validity by vtbtool, and
every refusal."""

import math
import os
import signal
import stat
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import vortab
from conftest import VTBTOOL, interrupt_when_open, mac_bytes, vtbtool_info

FORMS = ["pc", "mac"]


def columns(precision):
    dtype = np.float64 if precision == 2 else np.float32
    return {
        "AGE": np.array([31.0, -0.0, np.inf, 1e-310 if precision == 2 else 1e-40, 7.25], dtype=dtype),
        "CITY": np.array(["Z\u00fcrich", "", "  lead", "exactly12byt", "tab\tlf\ncr\r"], dtype=object),
        "W": np.arange(5, dtype=np.int64),
    }


def leftovers(directory):
    return [name for name in os.listdir(directory) if name.startswith(".tramo-")]


def being_written(directory):
    """The temporary files this process has open in `directory`: unnamed
    ones show in /proc/self/fd as "DIR/#INODE (deleted)"."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        name = target[len(directory) + 1:] if target.startswith(directory + "/") else ""
        if name.startswith("#") or name.startswith(".tramo-"):
            found.append(target)
    return found


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("precision", [1, 2])
def test_round_trip_and_validity(tmp_path, form, precision):
    path = str(tmp_path / "out.vtb")
    data = columns(precision)
    vortab.write(path, data, form=form, precision=precision, comments=["first", "second"], type_code=3)
    code, info, err = vtbtool_info(path)
    assert code == 0, err
    assert info["form"] == form and info["wholeCases"] == 5 and info["leftoverBytes"] == 0
    assert info["comments"] == ["first", "second", "$"]
    back, meta = vortab.read(path)
    assert list(back) == ["AGE", "CITY", "W"]
    assert meta.type_code == 3 and meta.precision == precision
    assert meta.comments == ["first", "second", "$"]
    view = np.uint64 if precision == 2 else np.uint32
    assert (back["AGE"].view(view) == data["AGE"].view(view)).all()
    assert list(back["CITY"]) == ["Z\u00fcrich", "", "  lead", "exactly12byt", "tab\tlf\ncr\r"]
    assert list(back["W"]) == [0, 1, 2, 3, 4]
    # Written again from what was read, the file is the same.
    again = str(tmp_path / "again.vtb")
    vortab.write(again, back, form=form, precision=precision, comments=meta.comments, type_code=3)
    assert open(again, "rb").read() == open(path, "rb").read()
    assert leftovers(str(tmp_path)) == []


@pytest.mark.parametrize("form", FORMS)
def test_missing_values_and_stored_nan(tmp_path, form):
    path = str(tmp_path / "m.vtb")
    payload = np.array([0x7FF0000000000123], dtype=np.uint64).view(np.float64)[0]
    # Without a mask NaN and None are missing.
    vortab.write(path, {"A": np.array([1.0, np.nan, 3.0]), "B": [None, 2.0, None]}, form=form)
    data, _ = vortab.read(path, missing="mask")
    assert np.ma.getmaskarray(data["A"]).tolist() == [False, True, False]
    assert np.ma.getmaskarray(data["B"]).tolist() == [True, False, True]
    # With a mask only what is masked is missing; a NaN keeps its bits.
    masked = np.ma.MaskedArray([1.0, payload, 3.0], mask=[True, False, False])
    vortab.write(path, {"A": masked}, form=form, overwrite=True)
    data, _ = vortab.read(path, missing="mask")
    assert np.ma.getmaskarray(data["A"]).tolist() == [True, False, False]
    assert data["A"].data.view(np.uint64)[1] == 0x7FF0000000000123
    # pandas' nullable floats: NA is missing.
    frame = pd.DataFrame({"A": pd.array([1.5, None, 2.5], dtype="Float64"), "S": ["x", "y", "z"]})
    vortab.write(path, frame, form=form, overwrite=True)
    back, _ = vortab.read_pandas(path, missing="mask")
    assert back["A"].isna().tolist() == [False, True, False]
    assert back["S"].tolist() == ["x", "y", "z"]
    # pandas' own string dtype; its NA reads back as "", so only lossy=True writes it.
    with pytest.warns(RuntimeWarning, match="row 1: a missing text value"):
        vortab.write(path, pd.DataFrame({"S": pd.array(["a", None], dtype="string")}), form=form, overwrite=True,
                     lossy=True)
    assert vortab.read(path)[0]["S"].tolist() == ["a", ""]


@pytest.mark.parametrize("form", FORMS)
def test_written_files_translate_exactly(tmp_path, form):
    path = str(tmp_path / "SOURCE.VTB")
    vortab.write(path, {"A": np.linspace(-1, 1, 40), "T": ["t%d" % i for i in range(40)]}, form=form)
    ours = str(tmp_path / "ours.vtb")
    assert vortab.convert(path, ours) == 40
    out = tmp_path / "tool"
    out.mkdir()
    subprocess.run([VTBTOOL, "convert", "-o", str(out), path], check=True, capture_output=True)
    assert open(ours, "rb").read() == open(out / "SOURCE.VTB", "rb").read()
    # And back again: the same bytes as written.
    back = str(tmp_path / "back.vtb")
    vortab.convert(ours, back)
    assert open(back, "rb").read() == open(path, "rb").read()
    # Into a directory, under the source's name.
    into = tmp_path / "into"
    into.mkdir()
    vortab.convert(path, str(into), to="pc" if form == "mac" else "mac")
    assert (into / "SOURCE.VTB").exists()


def test_convert_counts_values_that_become_missing_and_makes_its_directory(tmp_path, files):
    # -1e36 is data in the Mac form and the marker in the PC form.
    source = files("m", "mac", mac_bytes(["A", "B"], [[-1e36, 1.0], [2.0, -1e36], [-1e36, 3.0]]))
    with pytest.warns(RuntimeWarning, match="3 data values are the PC form's missing-value marker") as warned:
        assert vortab.convert(source, str(tmp_path / "pcfiles") + os.sep) == 3
    assert str(warned[0].message).startswith(source)
    back = vortab.read(str(tmp_path / "pcfiles" / "m.mac"), missing="mask")[0]
    assert back["A"].tolist() == [None, 2.0, None] and back["B"].tolist() == [1.0, None, 3.0]
    run = subprocess.run([VTBTOOL, "convert", "-o", str(tmp_path / "by_vtbtool"), source], capture_output=True,
                         text=True)
    assert "3 data values are the PC form's missing-value marker" in run.stderr
    assert (tmp_path / "by_vtbtool" / "m.mac").read_bytes() == (tmp_path / "pcfiles" / "m.mac").read_bytes()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vortab.convert(str(tmp_path / "pcfiles" / "m.mac"), str(tmp_path / "again.vtb"))
    # Only a name that ends with the separator is a directory to make.
    with pytest.raises(FileNotFoundError):
        vortab.convert(source, str(tmp_path / "no" / "such") + os.sep)


def test_convert_refusals(tmp_path):
    path = str(tmp_path / "s.vtb")
    vortab.write(path, {"A": [1.0]}, form="pc")
    with pytest.raises(ValueError, match="is already in PC form"):
        vortab.convert(path, str(tmp_path / "x.vtb"), to="pc")
    with pytest.raises(ValueError, match="the output would be the source itself"):
        vortab.convert(path, path, overwrite=True)
    existing = tmp_path / "exists.vtb"
    existing.write_bytes(b"keep")
    with pytest.raises(FileExistsError, match="pass overwrite=True to replace it"):
        vortab.convert(path, str(existing))
    assert existing.read_bytes() == b"keep"
    vortab.convert(path, str(existing), overwrite=True)
    assert vortab.read_metadata(str(existing)).form == "mac"
    with pytest.raises(ValueError):
        vortab.convert(path, str(tmp_path / "y.vtb"), to="dos")
    with pytest.raises(FileNotFoundError):
        vortab.convert(str(tmp_path / "none.vtb"), str(tmp_path / "y.vtb"))
    # A path that is no UTF-8 is named as Python shows it.
    odd = os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9.vtb")
    os.rename(path, odd)
    with pytest.raises(ValueError, match="is already in PC form") as raised:
        vortab.convert(odd, str(tmp_path / "x.vtb"), to="pc")
    assert str(raised.value).startswith(os.fsdecode(odd))
    with pytest.raises(ValueError, match="the output would be the source itself"):
        vortab.convert(odd, odd, overwrite=True)
    cut = os.path.join(os.fsencode(str(tmp_path)), b"cut\xe9.vtb")
    with open(odd, "rb") as whole, open(cut, "wb") as short:
        short.write(whole.read()[:-3])
    with pytest.warns(RuntimeWarning, match="ends inside a case") as warned:
        assert vortab.convert(cut, str(tmp_path / "cut.vtb")) == 0
    assert str(warned[0].message).startswith(os.fsdecode(cut))
    bad = tmp_path / "bad.vtb"
    bad.write_bytes(b"\x4b\x06junk")
    with pytest.raises(vortab.InvalidFile):
        vortab.convert(str(bad), str(tmp_path / "y.vtb"))
    assert leftovers(str(tmp_path)) == []


def test_write_refusals(tmp_path):
    path = str(tmp_path / "w.vtb")
    cases = [
        ({"data": {"T": ["thirteen byte"]}}, ValueError, "column T, row 0: the text is 13 bytes long"),
        ({"data": {"T": ["ok", "\u4e2d"]}}, ValueError, "column T, row 1: U\\+4E2D has no byte in cp437"),
        ({"data": {"T": np.array(["ok", 5], dtype=object)}}, TypeError, "column T, row 1: a character variable takes str"),
        ({"data": {"A": [1.0, np.nan]}, "precision": 1}, ValueError, "column A, row 1: a missing value"),
        ({"data": {"A": [1.0, None]}, "precision": 1}, ValueError, "column A, row 1: a missing value"),
        ({"data": {"A": [1.0], "B": [1.0, 2.0]}}, ValueError, "column B has 2 values, column A 1"),
        ({"data": {"THIRTEENBYTES": [1.0]}}, ValueError, "is 13 bytes long; a numeric variable's name holds at most"),
        ({"data": {"NINEBYTES": ["x"]}}, ValueError, "a character variable's name holds at most 8"),
        ({"data": {"": [1.0]}}, ValueError, "may not be empty"),
        ({"data": {f"V{i}": [1.0] for i in range(257)}}, ValueError, "257 variables do not fit"),
        ({"data": {"A": [1.0]}, "comments": ["x" * 73]}, ValueError, "comment 1 is 73 bytes long"),
        ({"data": {"A": [1.0]}, "comments": ["c"] * 20}, ValueError, "20 comments do not fit"),
        ({"data": {"A": [1.0]}, "comments": "text"}, TypeError, "comments must be a list"),
        ({"data": {"A": [1.0]}, "form": "dos"}, ValueError, "form must be"),
        ({"data": {"A": [1.0]}, "form": None}, TypeError, "form must be"),
        ({"data": {"A": [1.0]}, "form": ...}, TypeError, "^write\\(\\) missing 1 required keyword-only argument: 'form'$"),
        ({"data": {"D": pd.Series(pd.to_datetime(["2020-01-01"]))}}, TypeError, "column D holds dates or times"),
        ({"data": {"D": np.array([pd.Timestamp("2020-01-01")], dtype=object)}}, TypeError,
         "not Timestamp; a system file holds no dates or times"),
        ({"data": {"A": [1.0]}, "precision": 3}, ValueError, "precision must be 1 or 2"),
        ({"data": {"A": [1.0]}, "type_code": 0}, ValueError, "type_code"),
        ({"data": {"A": [1.0]}, "type_code": 2**70}, ValueError, "type_code must be an int from 1 to 9"),
        ({"data": {"A": [1.0]}, "type_code": True}, TypeError, "type_code must be an int from 1 to 9"),
        ({"data": {"A": [1.0]}, "precision": 2**64 + 2}, ValueError, "precision must be 1 or 2"),
        ({"data": {"A": [1.0]}, "encoding": "ebcdic"}, ValueError, "unknown encoding ebcdic"),
        ({"data": {"A": np.array(["2020-01-01"], dtype="datetime64[D]")}}, TypeError, "numbers and str"),
        ({"data": {"A": np.zeros((2, 2))}}, ValueError, "not one-dimensional"),
        ({"data": [1.0, 2.0]}, TypeError, "dict of arrays or a pandas DataFrame"),
        ({"data": {1: [1.0]}}, TypeError, "column names must be str"),
        ({"data": pd.DataFrame([[1.0, 2.0]], columns=["A", "A"])}, ValueError, "variable name 'A' is given twice"),
        ({"data": pd.DataFrame([[1.0, "t"]], columns=["A", "A"])}, ValueError, "variable name 'A' is given twice"),
        ({"data": {"A": [1.0, 1e300]}, "precision": 1}, ValueError, "column A, row 1: the number is too large"),
        ({"data": {"T": ["ok", "a\udcff"]}}, ValueError, "column T, row 1 holds a lone surrogate"),
        ({"data": {"A\udcff": [1.0]}}, ValueError, "a column name holds a lone surrogate"),
        ({"data": {"A": [1.0]}, "comments": ["\udcff"]}, ValueError, "comment 1 holds a lone surrogate"),
    ]
    for arguments, error, message in cases:
        arguments = dict(arguments)
        arguments.setdefault("form", "pc")
        if arguments["form"] is ...:
            del arguments["form"]
        with pytest.raises(error, match=message):
            vortab.write(path, **arguments)
        assert not os.path.exists(path), message
    assert leftovers(str(tmp_path)) == []
    # What the refusals allow.
    vortab.write(path, {"T": ["thirteen byte", "caf\u00e9 ok"]}, form="mac", truncate=True)
    assert list(vortab.read(path)[0]["T"]) == ["thirteen byt", "caf\u00e9 ok"]
    vortab.write(path, {"T": ["\u00e9" * 7]}, form="mac", encoding="utf-8", truncate=True, overwrite=True)
    assert list(vortab.read(path, encoding="utf-8")[0]["T"]) == ["\u00e9" * 6]


PC_MARKER = -1e36
MAC_MARKER = -9.999999999999997e35
# Values that would not read back as given: refused, or with lossy=True
# written and counted. (data, form, precision, message, what reads back)
LOSSY = [
    ({"A": [1.0, PC_MARKER]}, "pc", 2, "row 1: the number is the PC form's missing-value marker", [1.0, None]),
    ({"A": np.array([MAC_MARKER])}, "mac", 2, "the Macintosh form's missing-value marker", [None]),
    ({"A": np.array([2**63 - 1], dtype=np.int64)}, "pc", 2, "a double cannot hold the number exactly", [2.0**63]),
    ({"A": np.array([2**64 - 1], dtype=np.uint64)}, "pc", 2, "a double cannot hold the number exactly", [2.0**64]),
    ({"A": [1, 2**63 - 1]}, "mac", 2, "row 1: a double cannot hold the number exactly", [1.0, 2.0**63]),
    ({"A": [None, 2**80 + 1]}, "mac", 2, "row 1: a double cannot hold the number exactly", [None, 2.0**80]),
    ({"A": np.array([2**24 + 1], dtype=np.int32)}, "pc", 1, "single precision cannot hold", [2.0**24]),
    ({"A": np.array([1e-50])}, "mac", 1, "single precision cannot hold", [0.0]),
    ({"A": np.array([0.1])}, "pc", 1, "single precision cannot hold", [float(np.float32(0.1))]),
    ({"A": np.longdouble(1) + np.array([0, 2**-60], dtype=np.longdouble)}, "pc", 2, "row 1: a double cannot hold", [1.0, 1.0]),
    ({"T": ["ok", "a\x00b"]}, "pc", 2, "row 1: the text holds a control character", ["ok", "a\ufffdb"]),
    ({"T": ["\x1b[2J"]}, "mac", 2, "control character", ["\ufffd[2J"]),
    ({"T": ["del\x7f"]}, "pc", 2, "control character", ["del\ufffd"]),
    ({"T": ["c1\x85"]}, "mac", 2, "control character", ["c1\ufffd"], "latin1"),
    ({"T": [b"raw"]}, "pc", 2, "row 0: bytes are written raw", ["raw"]),
    ({"T": ["x", None]}, "pc", 2, 'row 1: a missing text value reads back as ""', ["x", ""]),
    ({"T": pd.Series(["x", np.nan])}, "mac", 2, 'row 1: a missing text value reads back as ""', ["x", ""]),
]


@pytest.mark.parametrize("case", LOSSY, ids=[c[3] for c in LOSSY])
def test_values_that_would_not_read_back(tmp_path, case):
    data, form, precision, message, expected = case[:5]
    encoding = case[5] if len(case) > 5 else None
    path = str(tmp_path / "w.vtb")
    with pytest.raises(ValueError, match=message + ".*lossy=True writes it anyway"):
        vortab.write(path, data, form=form, precision=precision, encoding=encoding)
    assert os.listdir(tmp_path) == []
    with pytest.warns(RuntimeWarning, match="1 values will not read back as written.*" + message):
        vortab.write(path, data, form=form, precision=precision, encoding=encoding, lossy=True)
    back = vortab.read(path, missing="mask", encoding=encoding)[0]
    assert back[next(iter(back))].tolist() == expected


def test_values_that_read_back_are_written_without_a_word(tmp_path):
    path = str(tmp_path / "w.vtb")
    data = {
        "A": [PC_MARKER, MAC_MARKER * 1.0000001, None],  # -1e36 is no marker in the Mac form
        "B": np.array([2**53, -(2**53), 0], dtype=np.int64),
        "C": np.array([2**63, 1, 0], dtype=np.uint64),
        "T": ["tab\t", "lf\ncr\r", "\u00e9"],
    }
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vortab.write(path, data, form="mac")
    back = vortab.read(path, missing="mask")[0]
    assert back["A"].tolist() == [PC_MARKER, MAC_MARKER * 1.0000001, None]
    assert back["B"].tolist() == [2.0**53, -(2.0**53), 0.0]
    assert back["C"].tolist() == [2.0**63, 1.0, 0.0]
    assert back["T"].tolist() == data["T"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vortab.write(path, {"S": np.array([2**24, 0.5, float(np.float32(1e-40))], dtype=np.float64)}, form="pc", precision=1,
                     overwrite=True)
    assert vortab.read(path)[0]["S"].tolist() == [2.0**24, 0.5, float(np.float32(1e-40))]


def test_columns_that_are_views(tmp_path):
    # Columns whose values lie apart or backwards in memory are written as
    # they read in Python, not as their first bytes lie.
    numbers = np.arange(10.0)
    masked = np.ma.MaskedArray(numbers, mask=[False, True] * 5)
    text = np.array(list("abcdef"), dtype=object)
    path = str(tmp_path / "v.vtb")
    for column, missing, expected in [
        (numbers[::2], "nan", [0.0, 2.0, 4.0, 6.0, 8.0]),
        (numbers[::-3], "nan", [9.0, 6.0, 3.0, 0.0]),
        (masked[1::2], "mask", [None] * 5),
        (masked[::-3], "mask", [None, 6.0, None, 0.0]),
        (text[::2], "nan", ["a", "c", "e"]),
        (np.arange(12.0).reshape(3, 4)[:, 1], "nan", [1.0, 5.0, 9.0]),
        (pd.DataFrame(np.arange(6.0).reshape(3, 2))[1], "nan", [1.0, 3.0, 5.0]),
    ]:
        vortab.write(path, {"C": column}, form="pc", overwrite=True)
        values = vortab.read(path, missing=missing)[0]["C"]
        assert values.tolist() == expected


def test_write_is_whole_or_nothing(tmp_path):
    path = tmp_path / "keep.vtb"
    vortab.write(str(path), {"A": [1.0, 2.0]}, form="mac")
    before = path.read_bytes()
    with pytest.raises(FileExistsError, match="pass overwrite=True to replace it") as raised:
        vortab.write(str(path), {"A": [3.0]}, form="mac")
    assert raised.value.filename == str(path)
    # A failure half way (row 2 of 3) leaves the old file as it was.
    with pytest.raises(ValueError):
        vortab.write(str(path), {"T": ["a", "b", "far too long text"]}, form="mac", overwrite=True)
    assert path.read_bytes() == before
    with pytest.raises(IsADirectoryError):
        vortab.write(str(tmp_path), {"A": [1.0]}, form="mac", overwrite=True)
    with pytest.raises(FileNotFoundError):
        vortab.write(str(tmp_path / "no" / "dir.vtb"), {"A": [1.0]}, form="mac")
    # A pipe (or a device) is not replaced by a regular file.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for call in (lambda: vortab.write(str(fifo), {"A": [1.0]}, form="mac", overwrite=True),
                 lambda: vortab.convert(str(path), str(fifo), overwrite=True)):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == 22 and stat.S_ISFIFO(os.lstat(fifo).st_mode)
    # The host would stop a path at a NUL and write another file.
    with pytest.raises(ValueError, match="embedded null byte"):
        vortab.write(str(tmp_path / "n.vtb\0x"), {"A": [1.0]}, form="mac")
    assert sorted(os.listdir(tmp_path)) == ["fifo", "keep.vtb"]


def test_ctrl_c_stops_a_long_write(tmp_path):
    # 25 million text values (one array for all 256 columns); a real SIGINT
    # arrives once the write has its temporary file open. The handler notes
    # whether the temporary file was still being written.
    text = np.full(100_000, "text", dtype=object)
    path = tmp_path / "long.vtb"

    def handler(signum, frame):
        raise KeyboardInterrupt(bool(being_written(str(tmp_path))))

    previous = signal.signal(signal.SIGINT, handler)
    killer = interrupt_when_open(os.getpid(), directory=tmp_path)
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            vortab.write(str(path), {f"T{i}": text for i in range(256)}, form="mac")
            time.sleep(60)
        killer.wait()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert raised.value.args == (True,)
    assert os.listdir(tmp_path) == []


def test_ctrl_c_stops_a_long_convert(tmp_path, files):
    # 4 GiB of cases, all zeros (a sparse file). A real SIGINT is sent once
    # the process holds its output open in the destination directory (the
    # conversion is under way); the handler notes whether it still does.
    # Nothing is published.
    source = files("long", "mac", mac_bytes([f"N{i}" for i in range(256)], []))
    os.truncate(source, 4 << 30)
    out = tmp_path / "out"
    out.mkdir()
    writing = """
def writing(pid, out):
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(f"{fds}/{fd}").startswith(out + "/"):
                return True
        except OSError:
            pass
    return False
"""
    scope = {"os": os}
    exec(writing, scope)

    def handler(signum, frame):
        raise KeyboardInterrupt(scope["writing"](os.getpid(), str(out)))

    previous = signal.signal(signal.SIGINT, handler)
    killer = subprocess.Popen([sys.executable, "-c", f"""
import os, signal, time
{writing}
while not writing({os.getpid()}, {str(out)!r}):
    time.sleep(0.001)
os.kill({os.getpid()}, signal.SIGINT)
"""])
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            vortab.convert(source, str(out))
            time.sleep(60)
        killer.wait()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert raised.value.args == (True,)
    assert os.listdir(out) == []


@pytest.fixture
def small_disk(tmp_path):
    mount = tmp_path / "disk"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


def test_full_disk(small_disk):
    with pytest.raises(OSError) as raised:
        vortab.write(str(small_disk / "big.vtb"), {"A": np.zeros(100_000)}, form="pc")
    assert raised.value.errno == 28  # ENOSPC
    assert os.listdir(small_disk) == []


def test_read_only_directory(tmp_path):
    directory = tmp_path / "ro"
    directory.mkdir()
    if subprocess.run(["mount", "--bind", "-o", "ro", str(directory), str(directory)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot bind-mount here")
    try:
        with pytest.raises(OSError) as raised:
            vortab.write(str(directory / "x.vtb"), {"A": [1.0]}, form="mac")
        assert raised.value.errno == 30  # EROFS
    finally:
        subprocess.run(["umount", str(directory)], check=True)


def test_write_reads_back_mac_text(tmp_path, files):
    # A Macintosh file's text, read and written again in the PC form, is
    # recoded: the characters stay, the bytes follow the code page.
    source = files("t", "mac", mac_bytes(["T$"], [[b"\x8e\x8f"]]))
    data, _ = vortab.read(source)
    assert list(data["T"]) == ["\u00e9\u00e8"]
    path = str(tmp_path / "pc.vtb")
    vortab.write(path, data, form="pc")
    assert b"\x82\x8a" in open(path, "rb").read()
    assert math.isclose(vortab.read_metadata(path).case_count, 1)
