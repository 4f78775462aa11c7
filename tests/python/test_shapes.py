"""The shapes pandas users reach for: the form judged as vtbtool judges it
or named with form=, open binary files and io.BytesIO as sources, chunks as
DataFrames, and the iterator as a context manager."""

import io
import os
import tempfile

import numpy as np
import pandas as pd
import pytest

import vortab
from conftest import MAC_MISSING, mac_bytes, vtbtool_info

NAMES = ["N1", "T1$", "N2"]
ROWS = [[float(i), b"t%d" % i, MAC_MISSING if i % 4 == 0 else i / 3] for i in range(23)]


def sample(files, form):
    return files("sample", form, mac_bytes(NAMES, ROWS, comments=(b"a comment", b"$ END")))


def odd_pc(path):
    # The lead byte and the opening record's two length bytes are never read.
    with open(path, "rb") as f:
        content = bytearray(f.read())
    content[0], content[1], content[8] = 0, 0xFF, 0xFF
    return bytes(content)


def pc_like_mac(path):
    # The Mac opening code's two high bytes are not looked at; here they
    # are the PC form's first two bytes.
    with open(path, "rb") as f:
        content = bytearray(f.read())
    content[0], content[1] = 0x4B, 6
    return bytes(content)


@pytest.mark.parametrize("form,alter", [("pc", odd_pc), ("mac", pc_like_mac)])
def test_odd_opening_bytes_and_the_form_named(tmp_path, files, form, alter):
    plain = sample(files, form)
    odd = tmp_path / "odd.vtb"
    odd.write_bytes(alter(plain))
    code, info, _ = vtbtool_info(str(odd))
    assert code == 0 and info["form"] == form
    expected, _ = vortab.read(plain)
    for named in (None, form):
        data, meta = vortab.read(odd, form=named)
        assert meta.form == form and meta.case_count == 23
        for name in expected:
            np.testing.assert_array_equal(data[name], expected[name])
        assert vortab.read_metadata(odd, form=named).form == form
    other = "mac" if form == "pc" else "pc"
    with pytest.raises(vortab.InvalidFile) as raised:
        vortab.read(odd, form=other)
    assert raised.value.reason
    with pytest.raises(ValueError, match='form must be "pc" or "mac"'):
        vortab.read(odd, form="PC")


@pytest.fixture
def own_tempdir(tmp_path, monkeypatch):
    spool = tmp_path / "spool"
    spool.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(spool))
    yield spool
    assert os.listdir(spool) == []  # no temporary file is left behind


def frames_equal(a, b):
    pd.testing.assert_frame_equal(a, b)


def test_open_files_and_bytesio_read_as_the_path(files, own_tempdir):
    path = sample(files, "pc")
    with open(path, "rb") as f:
        content = f.read()
    whole, meta = vortab.read(path)
    frame, _ = vortab.read_pandas(path, missing="mask")

    def streams():
        yield io.BytesIO(content), "<BytesIO>"
        shifted = io.BytesIO(b"junk" + content)
        shifted.seek(4)  # read from where the stream stands, as read_csv does
        yield shifted, "<BytesIO>"
        yield open(path, "rb"), path
        yield io.BufferedReader(io.BytesIO(content)), "<BufferedReader>"

    for stream, shown in streams():
        with stream:
            start = stream.tell()
            data, got = vortab.read(stream)
            assert got.path == shown and got.case_count == meta.case_count
            for name in whole:
                np.testing.assert_array_equal(data[name], whole[name])
            for again in (vortab.read_pandas, vortab.read_metadata, vortab.iter_chunks):
                if stream.seekable():
                    stream.seek(start)
                result = again(stream) if again is not vortab.read_pandas else again(stream, missing="mask")
                if again is vortab.read_pandas:
                    frames_equal(result[0], frame)
                elif again is vortab.iter_chunks:
                    with result as chunks:
                        assert [c[1].path for c in chunks] == [shown]
                else:
                    assert result.path == shown
    with pytest.raises(vortab.InvalidFile) as raised:
        vortab.read(io.BytesIO(content[:100]))
    assert raised.value.path == "<BytesIO>" and str(raised.value).startswith("<BytesIO>: not a valid system file")
    with open(path) as text, pytest.raises(TypeError, match="binary mode"):
        vortab.read(text)
    with pytest.raises(TypeError, match="open binary file"):
        vortab.read(12)


@pytest.mark.parametrize("missing", ["nan", "mask"])
def test_pandas_chunks_against_one_read(files, missing):
    path = sample(files, "mac")
    frame, meta = vortab.read_pandas(path, missing=missing, columns=["N2", "T1"])
    chunks = vortab.read_pandas(path, missing=missing, columns=["N2", "T1"], chunksize=5)
    assert chunks.metadata == meta
    pieces = list(chunks)
    assert [len(p) for p in pieces] == [5, 5, 5, 5, 3]
    frames_equal(pd.concat(pieces, ignore_index=True), frame)
    for piece in pieces:
        assert piece.attrs["vortab"] == frame.attrs["vortab"]
    assert frame.attrs["vortab"] == {
        "form": "mac",
        "precision": 2,
        "comments": ["a comment", "$ END"],
        "stored_names": {"N2": "N2          ", "T1": "T1      $   "},
        "encoding": "macroman",
    }


def open_descriptors_to(path):
    real = os.path.realpath(path)
    return [fd for fd in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{fd}") == real]


def test_chunk_iterator_closes(files):
    path = sample(files, "pc")
    with vortab.iter_chunks(path, 4) as chunks:
        first, _ = next(chunks)
        assert open_descriptors_to(path)
    assert not open_descriptors_to(path)
    assert list(chunks) == []
    assert first["N1"].tolist() == [0.0, 1.0, 2.0, 3.0]
    chunks = vortab.read_pandas(path, chunksize=100)
    chunks.close()
    assert list(chunks) == [] and not open_descriptors_to(path)
