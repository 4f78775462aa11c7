"""vortab.export: the same writer as vtbtool export --format, read back by
pandas; the format from the extension; warnings and refusals."""

import os
import struct
import subprocess
import warnings

import pandas as pd
import pytest

import vortab
from conftest import VTBTOOL, mac_bytes

FORMATS = ["dta", "sav", "zsav", "por", "xpt"]


def survey(files, form):
    mac = mac_bytes(
        ["AGE", "BY", "TOWN$"],
        [[31.0, float("nan"), b"Z\x9frich"], [-2.5, 1.0, b"Leeds"], [struct.pack(">d", 1e308), 2.0, b""]],
        comments=(b"SPRING SURVEY", b"$ END"),
    )
    return files("survey", form, mac)


@pytest.mark.parametrize("form", ["pc", "mac"])
@pytest.mark.parametrize("fmt", FORMATS)
def test_the_same_bytes_as_vtbtool(tmp_path, files, form, fmt):
    source = survey(files, form)
    mine = tmp_path / ("py." + fmt)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        assert vortab.export(source, mine) == 3
    theirs = tmp_path / ("tool." + fmt)
    run = subprocess.run([VTBTOOL, "export", "-q", "--format", fmt, "-o", str(theirs), source], capture_output=True)
    assert run.returncode == 0, run.stderr
    assert mine.read_bytes() == theirs.read_bytes()


def test_read_back_by_pandas_with_warnings_counted(tmp_path, files):
    source = survey(files, "mac")
    with pytest.warns(RuntimeWarning) as caught:
        vortab.export(source, tmp_path / "s.dta")
    said = [str(w.message) for w in caught]
    assert any("1 value was beyond Stata's range" in s for s in said), said
    frame = pd.read_stata(tmp_path / "s.dta")
    assert list(frame.columns) == ["AGE", "BY", "TOWN"]
    assert frame["AGE"].tolist()[:2] == [31.0, -2.5]
    assert pd.isna(frame["AGE"][2]) and pd.isna(frame["BY"][0])
    # Mac OS Roman 0x9F is u-umlaut; the first comment is the file's label.
    assert frame["TOWN"].tolist() == ["Z\u00fcrich", "Leeds", ""]
    with pd.io.stata.StataReader(tmp_path / "s.dta") as reader:
        assert reader.data_label == "SPRING SURVEY"
    # An explicit format, a selection, and a directory named by the format.
    (tmp_path / "out").mkdir()
    assert vortab.export(source, tmp_path / "out", "xpt", columns=["TOWN"], row_offset=1, row_limit=1) == 1
    frame = pd.read_sas(tmp_path / "out" / "survey.xpt", format="xport", encoding="cp1252")
    assert frame["TOWN"].tolist() == ["Leeds"]


def test_refusals(tmp_path, files):
    source = survey(files, "pc")
    with pytest.raises(ValueError, match="the extension names no format"):
        vortab.export(source, tmp_path / "s.csv")
    with pytest.raises(ValueError, match="format takes dta, sav, zsav, por or xpt, not xls"):
        vortab.export(source, tmp_path / "s.dta", "xls")
    with pytest.raises(ValueError, match="unknown column NOPE"):
        vortab.export(source, tmp_path / "s.dta", columns=["NOPE"])
    (tmp_path / "s.sav").write_bytes(b"old")
    with pytest.raises(FileExistsError, match="pass overwrite=True to replace it"):
        vortab.export(source, tmp_path / "s.sav")
    assert (tmp_path / "s.sav").read_bytes() == b"old"
    with pytest.warns(RuntimeWarning, match="1 NaN or infinity was written as missing"):
        vortab.export(source, tmp_path / "s.sav", overwrite=True)
    assert (tmp_path / "s.sav").read_bytes() != b"old"
    assert sorted(os.listdir(tmp_path)) == ["s.sav", "survey.mac", "survey.pc"]


def test_streams_links_and_modes(tmp_path, files):
    source = survey(files, "mac")
    os.chmod(source, 0o640)
    out = tmp_path / "od"
    out.mkdir()
    # A file's output takes the file's bits; a stream's copy is not the user's file.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        vortab.export(source, out, format="dta")
        assert os.stat(out / "survey.dta").st_mode & 0o777 == 0o640 & ~_umask()
        with open(source, "rb") as stream:
            with pytest.raises(ValueError, match="a stream has no name to give its file"):
                vortab.export(stream, out, format="dta")
            stream.seek(0)
            vortab.export(stream, out / "streamed.dta")
        assert os.stat(out / "streamed.dta").st_mode & 0o777 == 0o666 & ~_umask()
        # A FIFO at the name is refused in words, and stays a FIFO.
        os.mkfifo(out / "f.dta")
        with pytest.raises(OSError, match="is a FIFO; not replaced"):
            vortab.export(source, out / "f.dta", overwrite=True)
    assert sorted(os.listdir(out)) == ["f.dta", "streamed.dta", "survey.dta"]


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
