# read_dask: many system files, or one large one, as a Dask DataFrame.
#
# This source is built into the vortab extension and run in the module's
# namespace when it is imported, so that its functions belong to the module
# "vortab" and a distributed scheduler pickles them by reference
# (vortab._read_partition). Dask is imported only when read_dask is called.


def _case_bytes(meta, form):
    """The bytes one case takes in a file of this form: PC records are cut
    into blocks of at most 128 bytes, each between two length bytes."""
    width = 4 * meta.precision
    data = sum(width if v.kind == "numeric" else 12 for v in meta.variables)
    if form == "pc" and data:
        data += 2 * ((data + 127) // 128)
    return data


def _invalid(path, reason):
    error = InvalidFile("%s: not a valid system file: %s" % (path, reason))
    error.path = path
    error.reason = reason
    raise error


def _read_partition(part):
    """One partition: the cases [first, first + count) of one file, with the
    row numbers across all the files of the read as its index."""
    import pandas

    path, first, count, row, columns, missing, encoding, form = part
    frame, _ = read_pandas(path, columns=columns, row_offset=first, row_limit=count, encoding=encoding,
                           missing=missing, form=form)
    if len(frame) != count:
        _invalid(path, "holds %d cases from case %d where %d were counted when the read was planned; "
                 "it changed" % (len(frame), first, count))
    frame.index = pandas.RangeIndex(row, row + count)
    return frame


def _paths_of(paths):
    import glob
    import os

    if isinstance(paths, (str, bytes)):
        text = os.fsdecode(paths)
        if glob.has_magic(text):
            found = sorted(glob.glob(text))
            if not found:
                raise FileNotFoundError("no file matches %s" % text)
            return found
        return [text]
    if isinstance(paths, os.PathLike):
        return [os.fsdecode(os.fspath(paths))]
    listed = [os.fsdecode(os.fspath(p)) for p in paths]
    if not listed:
        raise ValueError("read_dask: no path given")
    return listed


def _shape_of(meta, columns):
    """What a file's selected variables must share with the others': names,
    kinds, and the precision of its numbers."""
    variables = meta.variables
    if columns is not None:
        by_name = {v.name: v for v in variables}
        missing_names = [c for c in columns if c not in by_name]
        if missing_names:
            return None, "has no variable %s" % missing_names[0]
        variables = [v for v in variables if v.name in set(columns)]
    shape = [(v.name, v.kind) for v in variables]
    numeric = any(kind == "numeric" for _, kind in shape)
    return (tuple(shape), meta.precision if numeric else None), None


def _describe(shape):
    names, precision = shape
    text = ", ".join("%s (%s)" % (name, kind) for name, kind in names) or "no variables"
    return text + ("" if precision is None else ", precision %d" % precision)


def read_dask(paths, columns=None, blocksize=None, missing="nan", encoding=None, form=None):
    """Many system files (or one large one) as a dask.dataframe.DataFrame.

    paths is a list of paths, read in the order given, or a glob pattern,
    whose matches are read in sorted order. Each file is one partition; with
    blocksize (bytes, or a text such as "64MB"), a larger file is split into
    ranges of whole cases that are read independently. The index is the row
    number across all the files, so the divisions are known; the dtypes and
    missing values are those of read_pandas. Every file's header is read
    here: files whose variables differ (names, kinds, precision) are an
    error naming the first that differs, unless columns selects variables
    they share. form ("pc" or "mac") is the form the files are in, as
    read_pandas takes it. The files must be visible to the workers that read
    them.
    """
    import dask.dataframe
    from dask.utils import parse_bytes

    if columns is not None:
        if isinstance(columns, str):
            raise TypeError("columns must be a list of names, not a str")
        columns = list(columns)
    if missing not in ("nan", "mask"):
        raise ValueError("missing must be 'nan' or 'mask'")
    size = None
    if blocksize is not None:
        size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
        if size < 1:
            raise ValueError("blocksize must be at least 1 byte")

    files = _paths_of(paths)
    parts = []
    row = 0
    first_shape = None
    for path in files:
        meta = read_metadata(path, encoding=encoding, form=form)
        shape, problem = _shape_of(meta, columns)
        if problem:
            raise ValueError("%s: %s" % (path, problem))
        if first_shape is None:
            first_shape = (path, shape)
        elif shape != first_shape[1]:
            raise ValueError("%s: its variables differ from those of %s: %s against %s" %
                             (path, first_shape[0], _describe(shape), _describe(first_shape[1])))
        cases = meta.case_count
        step = cases
        if size is not None:
            step = max(1, size // max(1, _case_bytes(meta, meta.form)))
        for start in range(0, cases, max(1, step)):
            count = min(step, cases - start)
            parts.append((path, start, count, row, columns, missing, encoding, form))
            row += count

    empty, _ = read_pandas(files[0], columns=columns, row_limit=0, encoding=encoding, missing=missing, form=form)
    import pandas

    empty.index = pandas.RangeIndex(0, 0)
    if not parts:
        return dask.dataframe.from_pandas(empty, npartitions=1)
    divisions = tuple(p[3] for p in parts) + (row - 1,)
    return dask.dataframe.from_map(_read_partition, parts, meta=empty, divisions=divisions, label="read-vortab",
                                   enforce_metadata=False)
