"""vortab.read_dask on the threaded scheduler and on a real distributed
cluster of two worker processes, against read_pandas of the same files."""

import os
import pathlib
import pickle

import numpy as np
import pandas as pd
import pytest

import vortab
from conftest import MAC_MISSING, mac_bytes

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.dataframe  # noqa: E402

NAMES = ["AGE", "CITY$", "INCOME"]


def survey(first, count):
    """Cases numbered from `first`: a missing income every seventh case."""
    return [
        [float(first + i), b"TOWN%d" % ((first + i) % 5), MAC_MISSING if (first + i) % 7 == 0 else 1000.0 + first + i]
        for i in range(count)
    ]


@pytest.fixture
def archive(files):
    """Five files in both forms and of different sizes, one of them empty."""
    sizes = [40, 0, 300, 7, 123]
    paths, first = [], 0
    for k, size in enumerate(sizes):
        form = "pc" if k % 2 == 0 else "mac"
        paths.append(files("part%d" % k, form, mac_bytes(NAMES, survey(first, size))))
        first += size
    return paths


def whole(paths, **options):
    frames = [vortab.read_pandas(p, **options)[0] for p in paths]
    return pd.concat(frames, ignore_index=True)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # Two worker processes, one thread each; PYTHONPATH reaches them, so they
    # import the module under test. Their scratch space is the test's own.
    scratch = tmp_path_factory.mktemp("dask-workers")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50, local_directory=str(scratch)) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def test_partition_function_pickles_by_reference():
    assert vortab._read_partition.__module__ == "vortab"
    assert pickle.loads(pickle.dumps(vortab._read_partition)) is vortab._read_partition
    assert b"vortab" in pickle.dumps(vortab._read_partition)


@pytest.mark.parametrize("missing", ["nan", "mask"])
def test_many_files_as_one_frame(archive, missing):
    frame = vortab.read_dask(archive, missing=missing, blocksize=None)
    assert frame.npartitions == 4  # the empty file has none
    assert frame.known_divisions
    assert frame.divisions == (0, 40, 340, 347, 469)
    expected = whole(archive, missing=missing)
    assert dict(frame.dtypes) == dict(expected.dtypes)
    pd.testing.assert_frame_equal(frame.compute(scheduler="threads"), expected)
    # Small files are grouped, whole and in order, up to blocksize bytes a
    # partition (by default 64MB: all of them in one); the divisions stay
    # known and the frame is the same.
    sizes = [os.path.getsize(p) for p in archive]
    for blocksize, parts in [("64MB", 1), (sizes[0] + sizes[1] + sizes[2], 2), (sizes[2], 3)]:
        grouped = vortab.read_dask(archive, missing=missing, blocksize=blocksize)
        assert grouped.npartitions == parts and grouped.known_divisions
        assert set(grouped.divisions) <= set(frame.divisions)
        pd.testing.assert_frame_equal(grouped.compute(scheduler="sync"), expected)
        for i in range(parts):
            piece = grouped.partitions[i].compute(scheduler="sync")
            assert (piece.index[0], piece.index[-1] + (i != parts - 1)) == grouped.divisions[i : i + 2]


def test_glob_is_read_sorted(archive, tmp_path):
    # (The PC files' Mac-form originals lie beside them.)
    frame = vortab.read_dask(str(tmp_path / "part?.pc"))
    matched = sorted(p for p in archive if p.endswith(".pc"))
    pd.testing.assert_frame_equal(frame.compute(scheduler="sync"), whole(matched))
    # A list keeps its own order.
    backwards = vortab.read_dask(archive[::-1])
    pd.testing.assert_frame_equal(backwards.compute(scheduler="sync"), whole(archive[::-1]))
    with pytest.raises(FileNotFoundError, match="no file matches"):
        vortab.read_dask(str(tmp_path / "none*"))


@pytest.mark.parametrize("form", ["pc", "mac"])
@pytest.mark.parametrize("blocksize, size", [(1000, 1000), ("4kB", 4000), (1, 1), (10**9, 10**9)])
def test_blocksize_splits_a_file_into_whole_cases(files, form, blocksize, size):
    # A case of two doubles and one text is 28 bytes in the Mac form; the PC
    # form frames it in one block: 30 bytes.
    path = files("big", form, mac_bytes(NAMES, survey(0, 600)))
    cases_per_part = 600 if size >= os.path.getsize(path) else max(1, size // (28 if form == "mac" else 30))
    frame = vortab.read_dask([path], blocksize=blocksize)
    assert frame.npartitions == -(-600 // cases_per_part)
    assert frame.divisions[:2] == (0, min(cases_per_part, 599))
    pd.testing.assert_frame_equal(frame.compute(scheduler="threads"), vortab.read_pandas(path)[0])


def test_on_a_cluster_of_two_worker_processes(client, archive, files):
    big = files("big", "pc", mac_bytes(NAMES, survey(470, 5000)))
    paths = archive + [big]
    frame = vortab.read_dask(paths, blocksize=20_000)
    assert frame.npartitions > 8
    expected = whole(paths)
    pd.testing.assert_frame_equal(client.compute(frame).result(), expected)
    assert client.compute(frame.INCOME.sum()).result() == pytest.approx(expected.INCOME.sum())
    # The reads ran in the workers' processes, not in this one.
    pids = frame.map_partitions(lambda part: pd.Series([os.getpid()]), meta=(None, "int64"))
    seen = set(client.compute(pids).result())
    workers = set(client.run(os.getpid).values())
    assert seen <= workers and os.getpid() not in seen
    assert len(seen) == 2


def test_an_invalid_file_among_many_is_named(client, archive, tmp_path):
    broken = tmp_path / "broken.vtb"
    broken.write_bytes(b"not a system file at all" * 10)
    with pytest.raises(vortab.InvalidFile, match="broken.vtb"):
        vortab.read_dask(archive[:2] + [str(broken)] + archive[2:])
    # A file that changes between planning and computing is named when the
    # graph is computed, in the worker that meets it.
    frame = vortab.read_dask(archive)
    with open(archive[2], "r+b") as f:
        f.truncate(os.path.getsize(archive[2]) - 200)
    with pytest.raises(vortab.InvalidFile, match="part2") as raised:
        client.compute(frame).result()
    assert raised.value.path == archive[2]


def test_selections_and_differing_variables(files, archive):
    other = files("other", "mac", mac_bytes(["AGE", "CITY$", "WEIGHT"], survey(0, 10)))
    with pytest.raises(ValueError, match="other.mac: its variables differ from those of .*part0.pc"):
        vortab.read_dask(archive + [other])
    shared = vortab.read_dask(archive + [other], columns=["CITY", "AGE"])
    assert list(shared.columns) == ["CITY", "AGE"]  # in the order asked, as read_pandas gives them
    pd.testing.assert_frame_equal(shared.compute(scheduler="sync"), whole(archive + [other], columns=["CITY", "AGE"]))
    with pytest.raises(ValueError, match="other.mac: has no variable INCOME"):
        vortab.read_dask(archive + [other], columns=["INCOME"])
    # A kind or a precision that differs is a difference as well.
    single = files("single", "mac", mac_bytes(NAMES, survey(0, 3), precision=1))
    with pytest.raises(ValueError, match="single.mac: .*precision 1 against .*precision 2"):
        vortab.read_dask([archive[0], single])
    # ... unless only text is selected.
    assert len(vortab.read_dask([archive[0], single], columns=["CITY"])) == 43
    kinds = files("kinds", "mac", mac_bytes(["AGE", "CITY", "INCOME"], [[1.0, 2.0, 3.0]]))
    with pytest.raises(ValueError, match="kinds.mac"):
        vortab.read_dask([archive[0], kinds])


def test_form_and_arguments(archive):
    # form= as read_pandas takes it: a file not valid in that form is named.
    with pytest.raises(vortab.InvalidFile, match="part1.mac: not a valid system file"):
        vortab.read_dask(archive, form="pc")
    frame = vortab.read_dask(archive[::2], form="pc")
    pd.testing.assert_frame_equal(frame.compute(scheduler="sync"), whole(archive[::2], form="pc"))
    for wrong in [dict(form="dos"), dict(missing="none"), dict(blocksize=0), dict(blocksize="-1kB"),
                  dict(blocksize="lots"), dict(include_path_column="AGE")]:
        with pytest.raises(ValueError):
            vortab.read_dask(archive, **wrong)
    for wrong in [dict(columns="AGE"), dict(blocksize=2.5), dict(blocksize=True), dict(blocksize=np.float64(100)),
                  dict(include_path_column=3), dict(paths=[archive[0], 3]), dict(paths=3)]:
        with pytest.raises(TypeError):
            vortab.read_dask(**{"paths": archive, **wrong})
    # NumPy integers are integers.
    assert vortab.read_dask(archive, blocksize=np.int64(1000)).npartitions == \
        vortab.read_dask(archive, blocksize=1000).npartitions
    with pytest.raises(ValueError, match="no path"):
        vortab.read_dask([])


def test_files_without_cases(files):
    empty = files("empty", "pc", mac_bytes(NAMES, []))
    frame = vortab.read_dask([empty, empty], include_path_column=True)
    result = frame.compute(scheduler="sync")
    assert len(result) == 0 and list(result.columns) == ["AGE", "CITY", "INCOME", "path"]
    assert result.dtypes["AGE"] == np.float64
