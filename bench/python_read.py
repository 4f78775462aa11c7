#!/usr/bin/python3
"""vortab.read against vtbtool convert and against pandas.read_csv of the
exported CSV, in the same run. Run by hand, after building:

  /usr/bin/python3 bench/python_read.py [--mib 1024] [--csv-mib MIB] [--dir /dev/shm]

The source is a Macintosh-form file of 256 double-precision variables,
--mib MiB; the CSV route reads the whole export of it, unless --csv-mib names
a smaller file of the same shape, whose time is then scaled to the large
file's size (and said to be). numpy.fromfile of the source's bytes is the
floor of a read into memory; vortab.read is timed on one thread and on the
default (one per core). The load average is printed before and after. Each time is the best of
--repeat runs, from a warm page cache. Memory is the peak resident size of a
child process that only imports vortab and reads, against the arrays' size.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "tests", "e2e", "system_file.py")
PYTHON = "/usr/bin/python3"


def best(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def child_read(module_dir, path, runs, call="read", options="{}"):
    """Seconds of the best read and the child's peak RSS in bytes."""
    code = (
        "import sys, time, resource; sys.path.insert(0, sys.argv[1]); import vortab\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "times = []\n"
        "for _ in range(int(sys.argv[3])):\n"
        "    start = time.perf_counter(); data, meta = getattr(vortab, sys.argv[4])(sys.argv[2], **eval(sys.argv[5]));"
        " times.append(time.perf_counter() - start); del data\n"
        "peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "print(min(times), before * 1024, peak * 1024, meta.case_count)\n"
    )
    out = subprocess.run([PYTHON, "-c", code, module_dir, path, str(runs), call, options], check=True,
                         capture_output=True, text=True)
    seconds, _, peak, cases = out.stdout.split()
    return float(seconds), int(peak), int(cases)


def child_fromfile(path, runs):
    """Seconds of the best numpy.fromfile of the whole file, in a child."""
    code = (
        "import sys, time, numpy\n"
        "times = []\n"
        "for _ in range(int(sys.argv[2])):\n"
        "    start = time.perf_counter(); a = numpy.fromfile(sys.argv[1], dtype=numpy.uint8);"
        " times.append(time.perf_counter() - start); del a\n"
        "print(min(times))\n"
    )
    out = subprocess.run([PYTHON, "-c", code, path, str(runs)], check=True, capture_output=True, text=True)
    return float(out.stdout)


def child_write(module_dir, path, out_path):
    """Seconds of a write of what a read gave (columns that are rows of one
    block: views), and by how much the write raised the peak RSS."""
    code = (
        "import sys, time, resource; sys.path.insert(0, sys.argv[1]); import vortab\n"
        "data, meta = vortab.read(sys.argv[2])\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "start = time.perf_counter(); vortab.write(sys.argv[3], data, form='pc')\n"
        "seconds = time.perf_counter() - start\n"
        "print(seconds, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)\n"
    )
    out = subprocess.run([PYTHON, "-c", code, module_dir, path, out_path], check=True, capture_output=True, text=True)
    seconds, rise = out.stdout.split()
    return float(seconds), int(rise)


def child_chunks(module_dir, path, chunk_size):
    """Seconds of one pass over the file in chunks, and the peak RSS."""
    code = (
        "import sys, time, resource; sys.path.insert(0, sys.argv[1]); import vortab, numpy\n"
        "start = time.perf_counter(); total = 0.0\n"
        "for data, meta in vortab.iter_chunks(sys.argv[2], int(sys.argv[3])):\n"
        "    total += float(numpy.nansum(data['V1']))\n"
        "print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)\n"
    )
    out = subprocess.run([PYTHON, "-c", code, module_dir, path, str(chunk_size)], check=True, capture_output=True,
                         text=True)
    seconds, peak = out.stdout.split()
    return float(seconds), int(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--csv-mib", type=int, default=None)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    args = parser.parse_args()
    module_dir = os.path.join(args.build, "python")
    vtbtool = os.path.join(args.build, "vtbtool")
    sys.path.insert(0, module_dir)
    import pandas

    if args.csv_mib is None:
        args.csv_mib = args.mib
    print("load average before:", open("/proc/loadavg").read().split()[:3])
    names = ",".join(f"V{i}" for i in range(1, 257))
    work = tempfile.mkdtemp(prefix="vortab-bench-", dir=args.dir)
    try:
        big = os.path.join(work, "WIDE.VTB")
        small = os.path.join(work, "SMALL.VTB")
        for path, mib in ((big, args.mib), (small, args.csv_mib)):
            subprocess.run([PYTHON, FIXTURE, "mac", path, "--precision", "2", "--names", names, "--size",
                            str(mib * 1024 * 1024)], check=True)
        size = os.path.getsize(big)
        small_size = os.path.getsize(small)
        out = os.path.join(work, "out")
        os.mkdir(out)

        def convert():
            subprocess.run([vtbtool, "convert", "--force", "-o", out, big], check=True, capture_output=True)

        convert()  # the page cache holds the source from here on
        convert_seconds = best(args.repeat, convert)
        read_seconds, peak, cases = child_read(module_dir, big, args.repeat)
        one_seconds, _, _ = child_read(module_dir, big, args.repeat, "read", "{'threads': 1}")
        fromfile_seconds = child_fromfile(big, args.repeat)
        arrays = cases * 256 * 8

        chunk_seconds, chunk_peak = child_chunks(module_dir, big, 10_000)
        pandas_seconds, pandas_peak, _ = child_read(module_dir, big, args.repeat, "read_pandas")
        masked_seconds, masked_peak, _ = child_read(module_dir, big, args.repeat, "read_pandas", "{'missing': 'mask'}")
        write_seconds, write_rise = child_write(module_dir, big, os.path.join(work, "written.vtb"))
        csv = os.path.join(work, "small.csv")
        subprocess.run([vtbtool, "export", "-o", csv, small], check=True)
        csv_seconds = best(args.repeat, lambda: pandas.read_csv(csv))
        small_read, _, _ = child_read(module_dir, small, args.repeat)
        csv_scaled = csv_seconds * size / small_size

        mib = size / 2**20
        print(f"source: {mib:.0f} MiB, {cases} cases of 256 doubles, in {args.dir}")
        print(f"vtbtool convert:   {convert_seconds:7.3f} s  ({mib / convert_seconds:7.0f} MiB/s)")
        print(f"vortab.read:       {read_seconds:7.3f} s  ({mib / read_seconds:7.0f} MiB/s)"
              f"  = {read_seconds / convert_seconds:.2f} x convert"
              f" = {read_seconds / fromfile_seconds:.2f} x numpy.fromfile ({fromfile_seconds:.3f} s)")
        print(f"vortab.read, threads=1: {one_seconds:7.3f} s  = {one_seconds / read_seconds:.2f} x the default")
        scaled = f"scaled from {small_size / 2**20:.0f} MiB ({csv_seconds:.3f} s; vortab.read of it {small_read:.3f} s)"
        print(f"pandas.read_csv:   {csv_scaled:7.3f} s  {scaled if small_size != size else 'of the whole CSV'}"
              f"  = {csv_scaled / read_seconds:.0f} x vortab.read")
        print(f"memory: peak {peak / 2**20:.0f} MiB = arrays {arrays / 2**20:.0f} MiB"
              f" + {(peak - arrays) / 2**20:.0f} MiB (the interpreter, NumPy and the reader)")
        print(f"vortab.read_pandas: {pandas_seconds:.3f} s, peak {pandas_peak / 2**20:.0f} MiB")
        print(f"vortab.read_pandas(missing='mask'): {masked_seconds:.3f} s, peak {masked_peak / 2**20:.0f} MiB"
              f" (values {arrays / 2**20:.0f} MiB and masks {arrays / 8 / 2**20:.0f} MiB)")
        print(f"vortab.write of the arrays read (views): {write_seconds:.3f} s, peak raised by"
              f" {write_rise / 2**20:.0f} MiB")
        print(f"iter_chunks of 10000 cases: {chunk_seconds:.3f} s, peak {chunk_peak / 2**20:.0f} MiB"
              f" (a chunk's arrays: {10_000 * 256 * 8 / 2**20:.0f} MiB)")
        print("load average after:", open("/proc/loadavg").read().split()[:3])
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
