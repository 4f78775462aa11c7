"""vortab.read_dask on the threaded scheduler and on a real distributed
cluster of two worker processes, against read_pandas of the same files."""

import os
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


def aged(path):
    """The file's times set ten seconds back, so that a rewrite within the
    clock's tick still changes them."""
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns - 10**10, st.st_mtime_ns - 10**10))
    return path


def rewrite(path, data, replace=False):
    if replace:
        with open(path + ".new", "wb") as out:
            out.write(data)
        os.replace(path + ".new", path)
    else:
        with open(path, "r+b") as out:
            out.truncate(0)
            out.write(data)


@pytest.mark.parametrize(
    "names, cases, precision, replace",
    [
        (NAMES, survey(0, 60), 2, False),  # more cases
        (["AGE", "CITY$", "WEALTH"], survey(0, 40), 2, False),  # a variable renamed: the same size
        (NAMES, survey(0, 40), 1, False),  # single precision
        (NAMES, survey(0, 40), 2, True),  # the same bytes, another file put in its place
    ],
)
def test_a_file_rewritten_since_the_graph_is_refused(client, tmp_path, names, cases, precision, replace):
    steady = str(tmp_path / "steady.mac")
    with open(steady, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 10)))
    aged(steady)
    path = str(tmp_path / "moving.mac")
    with open(path, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 40)))
    aged(path)
    frame = vortab.read_dask([steady, path], blocksize=None)
    rewrite(path, mac_bytes(names, cases, precision=precision), replace)
    with pytest.raises(vortab.InvalidFile, match=r"moving.mac: .*changed since read_dask read its header") as raised:
        client.compute(frame).result()
    assert raised.value.path == path
    # Planned again, the new file is read as it is now.
    again = vortab.read_dask(path, blocksize=None)
    pd.testing.assert_frame_equal(client.compute(again).result(), whole([path]))


def test_a_file_rewritten_between_two_partitions(client, tmp_path):
    path = str(tmp_path / "split.mac")
    with open(path, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 600)))
    aged(path)
    frame = vortab.read_dask(path, blocksize=28 * 200)
    assert frame.npartitions == 3
    first = client.compute(frame.partitions[0]).result()
    pd.testing.assert_frame_equal(first, vortab.read_pandas(path, row_limit=200)[0])
    rewrite(path, mac_bytes(NAMES, survey(1000, 600)))  # the same size, other values
    for i in (1, 2):
        with pytest.raises(vortab.InvalidFile, match=r"split.mac: .*changed since read_dask read its header"):
            client.compute(frame.partitions[i]).result()


def test_a_persisted_frame_of_a_rewritten_file_is_not_reused(client, tmp_path):
    path = str(tmp_path / "kept.mac")
    with open(path, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 300)))
    aged(path)
    kept = client.persist(vortab.read_dask(path, blocksize=28 * 100))
    distributed.wait(kept)
    old = whole([path])
    rewrite(path, mac_bytes(NAMES, survey(5000, 300)))  # the same size
    fresh = vortab.read_dask(path, blocksize=28 * 100)
    assert not set(fresh.__dask_keys__()) & set(kept.__dask_keys__())
    pd.testing.assert_frame_equal(client.compute(fresh).result(), whole([path]))
    assert not whole([path]).equals(old)


def test_task_keys_and_errors_name_the_file_and_the_cases(client, tmp_path):
    path = str(tmp_path / "named.mac")
    with open(path, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 100)))
    aged(path)
    frame = vortab.read_dask(path, blocksize=28 * 40)
    keys = [k for k in frame.__dask_graph__() if isinstance(k, str)]
    for where in ["named.mac cases [0:40]", "named.mac cases [40:80]", "named.mac cases [80:100]"]:
        assert any(k.endswith(where) for k in keys), (where, keys)
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 28 * 30)
    with pytest.raises(vortab.InvalidFile, match=r"named.mac: .*changed since .* \(cases \[0:40\] of the read\)"):
        client.compute(frame.partitions[0]).result()
    # Small files together: the key names the first and the last.
    other = str(tmp_path / "other.mac")
    with open(other, "wb") as out:
        out.write(mac_bytes(NAMES, survey(0, 5)))
    grouped = vortab.read_dask([other, other, other])
    assert any(k.endswith("other.mac cases [0:5] .. other.mac cases [0:5] (3 files)")
               for k in grouped.__dask_graph__() if isinstance(k, str))


def test_path_forms_and_the_path_column(tmp_path):
    # Each file holds a number of cases of its own, so the path column shows
    # which files were read, and in which order.
    tree = {"a/x1.mac": 1, "a/odd[1].mac": 2, "a/b/x2.mac": 3, "a/b/c/x3.mac": 4, "a/b/c/y.pc": 5}
    for name, count in tree.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(mac_bytes(NAMES, survey(0, count)))
    t = str(tmp_path)
    cases = [
        (t + "/a/*.mac", ["a/odd[1].mac", "a/x1.mac"]),
        (tmp_path / "a" / "*.mac", ["a/odd[1].mac", "a/x1.mac"]),
        (t + "/a/odd[1].mac", ["a/odd[1].mac"]),  # an existing file is itself
        (t + "/a/**/*.mac", ["a/b/c/x3.mac", "a/b/x2.mac", "a/odd[1].mac", "a/x1.mac"]),
        ([tmp_path / "a/b/**", t + "/a/x?.mac"], ["a/b/c/x3.mac", "a/b/c/y.pc", "a/b/x2.mac", "a/x1.mac"]),
        ([t + "/a/x1.mac", tmp_path / "a/b/x2.mac", t + "/a/x1.mac"], ["a/x1.mac", "a/b/x2.mac", "a/x1.mac"]),
    ]
    for paths, expected in cases:
        for column in [True, "source"]:
            frame = vortab.read_dask(paths, include_path_column=column, blocksize=None)
            name = "path" if column is True else column
            assert isinstance(frame.dtypes[name], pd.CategoricalDtype)
            result = frame.compute(scheduler="sync")
            rows = [t + "/" + e for e in expected for _ in range(tree[e])]
            assert list(result[name].astype(str)) == rows, paths
            assert list(result.columns[:3]) == ["AGE", "CITY", "INCOME"]
            assert sorted(result[name].cat.categories) == sorted(set(rows))
            # The same frame, grouped into one partition.
            grouped = vortab.read_dask(paths, include_path_column=column).compute(scheduler="sync")
            pd.testing.assert_frame_equal(grouped, result)
    with pytest.raises(FileNotFoundError, match=r"no file matches .*/a/z\*"):
        vortab.read_dask([t + "/a/x1.mac", t + "/a/z*"])


def test_the_graph_reads_the_headers_alone(tmp_path):
    def bytes_read():
        with open("/proc/self/io") as io:
            return int(next(line for line in io if line.startswith("rchar:")).split()[1])

    # Twenty files of 2 MB and more, one of them listed twice.
    head = mac_bytes(NAMES, [])
    case = mac_bytes(NAMES, survey(1, 1))[len(head) :]
    paths = []
    for k in range(20):
        path = str(tmp_path / ("big%02d.mac" % k))
        with open(path, "wb") as out:
            out.write(head + case * (75_000 + k))
        paths.append(path)
    before = bytes_read()
    frame = vortab.read_dask(paths + paths[:1])
    read = bytes_read() - before
    assert frame.npartitions == 1 and len(frame.divisions) == 2
    assert frame.divisions[-1] == sum(75_000 + k for k in range(20)) + 75_000 - 1
    assert read < 20 * 64 * 1024, read


@pytest.mark.parametrize("form", ["pc", "mac"])
def test_cases_counted_from_the_size_as_a_read_counts_them(files, form):
    # Files cut anywhere in their last two cases, and with bytes after them:
    # the count planned from the header and the size is the read's.
    full = open(files("whole", form, mac_bytes(NAMES, survey(0, 5))), "rb").read()
    for cut in list(range(-70, 1)) + [1, 2, 3, 40]:
        data = full[:cut] if cut < 0 else full + b"\x00" * cut
        path = files("cut%d" % (cut + 100), "mac", b"")
        with open(path, "wb") as out:
            out.write(data)
        counted = vortab.read_metadata(path, form=form).case_count
        frame = vortab.read_dask(path, form=form)
        if counted == 0:
            assert len(frame.compute(scheduler="sync")) == 0
            continue
        assert frame.divisions == (0, counted - 1), cut
        pd.testing.assert_frame_equal(frame.compute(scheduler="sync"), vortab.read_pandas(path, form=form)[0])


def test_a_worker_killed_by_its_memory_limit_names_the_file(tmp_path):
    # One partition of 1 GB (zeros, in a hole) for a worker of 200 MB: the
    # nanny kills the worker each time, and Dask's message names the task,
    # whose key names the file and its cases.
    names = ["V%d" % i for i in range(256)]
    path = str(tmp_path / "huge.mac")
    with open(path, "wb") as out:
        out.write(mac_bytes(names, []))
        out.truncate(out.tell() + 2048 * 500_000)
    frame = vortab.read_dask(path, blocksize=None)
    options = dict(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=50,
                   local_directory=str(tmp_path / "workers"))
    # 200 MB over what a worker takes at rest (much more under the
    # sanitizers' runtime).
    with distributed.LocalCluster(**options) as cluster, distributed.Client(cluster) as client:
        import psutil

        rest = max(client.run(lambda: psutil.Process().memory_info().rss).values())
    with distributed.LocalCluster(memory_limit=rest + 200 * 10**6, **options) as cluster, \
            distributed.Client(cluster) as client:
        with pytest.raises(distributed.KilledWorker, match=r"huge.mac cases \[0:500000\]"):
            client.compute(frame.sum()).result()
    # The advice of the README: a smaller blocksize.
    assert vortab.read_dask(path, blocksize="20MB").npartitions == 52
