"""A working directory deeper than PATH_MAX: vortab reaches files there, by
relative and by absolute paths, as the C++ programs do, one directory handle
at a time."""

import os

import numpy as np

import vortab


def test_a_working_directory_deeper_than_path_max(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    component = "d" * 200
    for _ in range(24):  # some 4800 bytes below tmp_path
        os.mkdir(component)
        os.chdir(component)
    deep = os.getcwd()
    assert len(deep) > 4096
    vortab.write("w.vtb", {"A": np.arange(5.0), "T": ["a", "b", "c", "d", "e"]}, form="mac")
    whole = os.path.join(deep, "w.vtb")
    for path in ("w.vtb", whole, os.fsencode(whole)):
        data, meta = vortab.read(path)
        assert data["A"].tolist() == [0.0, 1.0, 2.0, 3.0, 4.0] and meta.case_count == 5
        assert vortab.read_metadata(path).form == "mac"
        assert [len(c["A"]) for c, _ in vortab.iter_chunks(path, 2)] == [2, 2, 1]
    assert vortab.convert("w.vtb", "p.vtb") == 5
    assert vortab.convert(whole, os.path.join(deep, "q.vtb")) == 5
    assert vortab.read_metadata("p.vtb").form == "pc" and vortab.read_metadata("q.vtb").form == "pc"
    vortab.write(os.path.join(deep, "x.vtb"), {"A": [1.0]}, form="pc")
    assert vortab.read("x.vtb")[0]["A"].tolist() == [1.0]
    os.mkdir("sub")
    assert vortab.convert("w.vtb", "made" + os.sep) == 5
    assert sorted(os.listdir(".")) == ["made", "p.vtb", "q.vtb", "sub", "w.vtb", "x.vtb"]
