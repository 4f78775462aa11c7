#!/usr/bin/python3
"""A sum over many files: vortab.read_dask on distributed clusters of worker
processes against one process reading the files in turn with read_pandas.
Run by hand, after building:

  /usr/bin/python3 bench/dask_read.py [--files 8] [--mib 256] [--dir /dev/shm] [--repeat 2]
      [--workers 2,4] [--blocksize 64MB] [--small 2000]

The files are Macintosh-form files of 256 double-precision variables,
--mib MiB each, written once (one file and copies of it) and read from a warm
page cache; with --small N, N files of 50 cases of 3 variables instead. Both
routes sum every column of every file; each time is the best of --repeat
runs, the cluster's start not included. Prints the seconds, the throughput
and the ratio, and the bytes read_dask read (rchar of /proc/self/io) to build
its graph.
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

import dask.dataframe  # noqa: E402,F401  (imported before the graph is measured)

import vortab  # noqa: E402


def rchar():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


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
    parser.add_argument("--blocksize", default="64MB", help="as read_dask takes it ('none': one partition per file)")
    parser.add_argument("--workers", default="2,4")
    parser.add_argument("--small", type=int, default=0, help="this many files of 50 cases instead")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    work = tempfile.mkdtemp(prefix="dask_read.", dir=args.dir)
    try:
        if args.small:
            rng = np.random.default_rng(27)
            paths = []
            for k in range(args.small):
                frame = pd.DataFrame(rng.standard_normal((50, 3)), columns=["A", "B", "C"])
                paths.append(os.path.join(work, "S%05d.VTB" % k))
                vortab.write(paths[-1], frame, form="mac")
            print("%d files of %d bytes (50 cases of 3 doubles), %d cores" %
                  (len(paths), os.path.getsize(paths[0]), os.cpu_count()))
        else:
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
            print("%d files of %.0f MiB (%d cases of 256 doubles), %d cores" %
                  (len(paths), os.path.getsize(first) / 2**20, cases, os.cpu_count()))
        total_bytes = sum(os.path.getsize(p) for p in paths)

        def one_process():
            sums = None
            for path in paths:
                part = vortab.read_pandas(path)[0].sum()
                sums = part if sums is None else sums + part
            return sums

        serial, expected = best(args.repeat, one_process)
        gib = total_bytes / 2**30
        print("one process, read_pandas in turn   %6.2f s  %5.2f GiB/s" % (serial, gib / serial))
        blocksize = None if args.blocksize == "none" else args.blocksize
        before = rchar()
        frame = vortab.read_dask(paths, blocksize=blocksize)
        print("read_dask's graph: %d partitions, %d bytes read for %d files" %
              (frame.npartitions, rchar() - before, len(paths)))
        for workers in [int(w) for w in args.workers.split(",")]:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                              silence_logs=40, local_directory=work) as cluster, Client(cluster) as client:
                cluster_time, got = best(args.repeat, lambda: client.compute(frame.sum()).result())
            assert np.allclose(got.to_numpy(), expected.to_numpy())
            print("read_dask, %d workers, %4d parts    %6.2f s  %5.2f GiB/s  %4.2f x one process" %
                  (workers, frame.npartitions, cluster_time, gib / cluster_time, serial / cluster_time))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
