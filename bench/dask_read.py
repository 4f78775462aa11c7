#!/usr/bin/python3
"""A sum over many large files: vortab.read_dask on a distributed cluster of
two worker processes against one process reading the files in turn with
read_pandas. Run by hand, after building:

  /usr/bin/python3 bench/dask_read.py [--files 8] [--mib 256] [--dir /dev/shm] [--repeat 2]

The files are Macintosh-form files of 256 double-precision variables,
--mib MiB each, written once (one file and copies of it) and read from a warm
page cache. Both routes sum every column of every file; each time is the best
of --repeat runs, the cluster's start not included. Prints the seconds, the
throughput and the ratio.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "build", "default", "python"))
os.environ["PYTHONPATH"] = os.path.join(ROOT, "build", "default", "python") + os.pathsep + os.environ.get(
    "PYTHONPATH", "")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import vortab  # noqa: E402


def best(runs, action):
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = action()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--blocksize", default=None, help="as read_dask takes it; default: one partition per file")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    work = tempfile.mkdtemp(prefix="dask_read.", dir=args.dir)
    try:
        cases = args.mib * 1024 * 1024 // (256 * 8)
        rng = np.random.default_rng(27)
        frame = pd.DataFrame(rng.standard_normal((cases, 256)), columns=["V%d" % i for i in range(256)])
        first = os.path.join(work, "F0.VTB")
        vortab.write(first, frame, form="mac")
        del frame
        paths = [first]
        for k in range(1, args.files):
            paths.append(os.path.join(work, "F%d.VTB" % k))
            shutil.copyfile(first, paths[-1])
        total_bytes = sum(os.path.getsize(p) for p in paths)
        print("%d files of %.0f MiB (%d cases of 256 doubles), %d cores" %
              (len(paths), os.path.getsize(first) / 2**20, cases, os.cpu_count()))

        def one_process():
            sums = None
            for path in paths:
                part = vortab.read_pandas(path)[0].sum()
                sums = part if sums is None else sums + part
            return sums

        serial, expected = best(args.repeat, one_process)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=40) as cluster, Client(cluster) as client:
            blocksize = args.blocksize
            frame = vortab.read_dask(paths, blocksize=blocksize)
            cluster_time, got = best(args.repeat, lambda: client.compute(frame.sum()).result())
            partitions = frame.npartitions
        assert np.allclose(got.to_numpy(), expected.to_numpy())
        gib = total_bytes / 2**30
        print("one process, read_pandas in turn   %6.2f s  %5.2f GiB/s" % (serial, gib / serial))
        print("read_dask, 2 workers, %3d parts    %6.2f s  %5.2f GiB/s  %4.2f x one process" %
              (partitions, cluster_time, gib / cluster_time, serial / cluster_time))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
