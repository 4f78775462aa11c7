"""What vortab's objects are to the rest of Python: Metadata and Variable
pickled across real processes and deep-copied; the functions sent by
name, as a pool sends them."""

import copy
import multiprocessing
import pickle

import vortab
from conftest import mac_bytes


def some_files(files):
    return [
        files("one", "pc", mac_bytes(["A", "B$"], [[1.0, b"x"]], comments=(b"first", b"$ END"))),
        files("two", "mac", mac_bytes(["C"], [[2.0], [3.0]], precision=1)),
        files("three", "pc", mac_bytes([], [])),
    ]


def fields(meta):
    return (
        meta.path,
        meta.form,
        meta.precision,
        meta.opening,
        meta.type_code,
        meta.comments,
        [(v.name, v.stored_name, v.kind, v.index) for v in meta.variables],
        meta.case_count,
        meta.trailing_bytes,
        meta.encoding,
        meta.replaced_bytes,
    )


def test_metadata_from_a_pool_of_processes(files):
    paths = some_files(files)
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        remote = pool.map(vortab.read_metadata, paths)
    local = [vortab.read_metadata(p) for p in paths]
    assert [fields(m) for m in remote] == [fields(m) for m in local]
    assert remote == local
    assert remote[0].form == "pc" and remote[1].precision == 1 and remote[2].variables == []


def test_pickle_and_deepcopy_keep_every_field(files, tmp_path):
    # A path that is no UTF-8 comes back the same.
    odd = tmp_path / "odd\udcff.vtb"
    with open(some_files(files)[0], "rb") as f, open(odd, "wb") as out:
        out.write(f.read())
    meta = vortab.read_metadata(odd)
    for again in (pickle.loads(pickle.dumps(meta)), copy.deepcopy(meta), copy.copy(meta)):
        assert fields(again) == fields(meta)
        assert again == meta and again is not meta
    variable = meta.variables[1]
    assert pickle.loads(pickle.dumps(variable)) == variable
    assert repr(copy.deepcopy(variable)) == repr(variable)
