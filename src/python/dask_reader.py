# read_dask: many system files, or one large one, as a Dask DataFrame.
#
# This source is built into the vortab extension and run in the module's
# namespace when it is imported, so that its functions belong to the module
# "vortab" and a distributed scheduler pickles them by reference
# (vortab._read_partition). Dask is imported only when read_dask is called.
#
# The graph is planned from each file's header alone (_read_header), which
# also gives the file's identity: device, inode, size, modification and
# change times. The identity is part of every task's name, so a cluster
# never hands back a partition of an earlier version of a file, and each
# partition reads its file only while it is still the file planned on
# (_read_piece refuses any other).


def _case_bytes(meta, form):
    """The bytes one case takes in a file of this form: PC records are cut
    into blocks of at most 128 bytes, each between two length bytes."""
    width = 4 * meta.precision
    data = sum(width if v.kind == "numeric" else 12 for v in meta.variables)
    if form == "pc" and data:
        data += 2 * ((data + 127) // 128)
    return data


def _where(pieces):
    """The files and cases of a partition, in words: for its task's key and
    for the errors it raises."""
    import os

    def one(piece):
        path, _, first, count = piece
        return "%s cases [%d:%d]" % (os.path.basename(path), first, first + count)

    if len(pieces) == 1:
        return one(pieces[0])
    return "%s .. %s (%d files)" % (one(pieces[0]), one(pieces[-1]), len(pieces))


def _in_range(error, path, first, count):
    """The error of a piece's read, naming the file and the cases."""
    cases = "cases [%d:%d] of the read" % (first, first + count)
    if isinstance(error, InvalidFile):
        again = InvalidFile("%s (%s)" % (error, cases))
        again.path = error.path
        again.reason = error.reason
        return again
    if isinstance(error, OSError) and error.errno is not None:
        return type(error)(error.errno, "%s (%s)" % (error.strerror, cases), error.filename)
    try:
        return type(error)("%s: %s: %s" % (path, cases, error))
    except Exception:
        return error


def _refused(path, reason):
    error = InvalidFile("%s: not a valid system file: %s" % (path, reason))
    error.path = path
    error.reason = reason
    return error


def _read_partition(part, categories):
    """One partition: cases of one file, or whole files, with the row
    numbers across all the files of the read as its index, and with the
    columns and dtypes read_dask declared."""
    import numpy
    import pandas

    pieces, codes, row, columns, missing, encoding, form, path_column, meta = part
    frames = []
    for (path, identity, first, count), code in zip(pieces, codes):
        try:
            frame = _read_piece(path, identity, columns, first, count, encoding, missing, form)
        except Exception as error:
            raise _in_range(error, path, first, count) from None
        if path_column is not None:
            frame[path_column] = pandas.Categorical.from_codes(numpy.full(len(frame), code), categories)
        if list(frame.columns) != list(meta.columns) or not frame.dtypes.equals(meta.dtypes):
            raise _refused(path, "its cases [%d:%d] read as %s where read_dask declared %s" %
                           (first, first + count, dict(frame.dtypes), dict(meta.dtypes)))
        frames.append(frame)
    frame = frames[0] if len(frames) == 1 else pandas.concat(frames, ignore_index=True, copy=False)
    frame.index = pandas.RangeIndex(row, row + len(frame))
    return frame


def _same(value):
    return value


def _paths_of(paths):
    """Paths as dask.dataframe.read_csv takes them: a path or a list of
    paths, each a glob pattern (** recursive) unless it names an existing
    file; each pattern's matches sorted, the list in its own order."""
    import glob
    import os

    if isinstance(paths, (str, bytes, os.PathLike)):
        given = [paths]
    else:
        try:
            given = list(paths)
        except TypeError:
            raise TypeError("paths must be a str, bytes, os.PathLike or a list of them, not %s" %
                            type(paths).__name__) from None
        if not given:
            raise ValueError("read_dask: no path given")
    found = []
    for item in given:
        if not isinstance(item, (str, bytes, os.PathLike)):
            raise TypeError("a path must be a str, bytes or os.PathLike, not %s" % type(item).__name__)
        text = os.fsdecode(os.fspath(item))
        if not glob.has_magic(text) or os.path.isfile(text):
            found.append(text)
            continue
        matched = [p for p in sorted(glob.glob(text, recursive=True)) if not os.path.isdir(p)]
        if not matched:
            raise FileNotFoundError("no file matches %s" % text)
        found.extend(matched)
    return found


def _blocksize_of(blocksize):
    import numbers

    if blocksize is None:
        return None
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes

        size = parse_bytes(blocksize)
    elif isinstance(blocksize, numbers.Integral) and not isinstance(blocksize, bool):
        size = int(blocksize)
    else:
        raise TypeError("blocksize must be an int, a str such as '64MB', or None, not %s" % type(blocksize).__name__)
    if size < 1:
        raise ValueError("blocksize must be at least 1 byte")
    return size


def _shape_of(meta, columns):
    """What a file's selected variables must share with the others': names,
    kinds, and the precision of its numbers."""
    variables = meta.variables
    if columns is not None:
        by_name = {v.name: v for v in variables}
        missing_names = [c for c in columns if c not in by_name]
        if missing_names:
            return None, "has no variable %s" % missing_names[0]
        variables = [by_name[c] for c in columns]
    shape = [(v.name, v.kind) for v in variables]
    numeric = any(kind == "numeric" for _, kind in shape)
    return (tuple(shape), meta.precision if numeric else None), None


def _describe(shape):
    names, precision = shape
    text = ", ".join("%s (%s)" % (name, kind) for name, kind in names) or "no variables"
    return text + ("" if precision is None else ", precision %d" % precision)


def _empty_frame(shape, missing):
    """The frame of no rows a read of this shape gives: read_pandas' dtypes."""
    import numpy
    import pandas

    names, precision = shape
    single = precision == 1
    if missing == "mask":
        number = pandas.Float32Dtype() if single else pandas.Float64Dtype()
    else:
        number = numpy.dtype(numpy.float32 if single else numpy.float64)
    columns = {}
    for name, kind in names:
        columns[name] = pandas.Series([], dtype=number if kind == "numeric" else object)
    return pandas.DataFrame(columns, index=pandas.RangeIndex(0, 0))


def _plan(headers, size):
    """The partitions, each a list of pieces (path, identity, first case,
    cases): a file larger than `size` bytes in ranges of whole cases, smaller
    ones together, whole and in order, up to `size` bytes a partition."""
    parts, group, group_bytes = [], [], 0
    for path, meta, identity in headers:
        cases = meta.case_count
        if cases == 0:
            continue
        file_bytes = identity[2]
        if size is None:
            parts.append([(path, identity, 0, cases)])
            continue
        if group and group_bytes + file_bytes > size:
            parts.append(group)
            group, group_bytes = [], 0
        if file_bytes <= size:
            group.append((path, identity, 0, cases))
            group_bytes += file_bytes
            continue
        step = max(1, size // max(1, _case_bytes(meta, meta.form)))
        for start in range(0, cases, step):
            parts.append([(path, identity, start, min(step, cases - start))])
    if group:
        parts.append(group)
    return parts


def read_dask(paths, columns=None, blocksize="64MB", missing="nan", encoding=None, form=None,
              include_path_column=False):
    """Many system files (or one large one) as a dask.dataframe.DataFrame.

    paths is a path or a list of paths (str or os.PathLike), read in the
    order given; each may be a glob pattern (``**`` matches any depth of
    directories), whose matches are read in sorted order, and a name that
    is an existing file is that file. blocksize (bytes, as an int or a text
    such as "64MB"; by default "64MB") bounds a partition: a larger file is
    split into ranges of whole cases, and smaller files are read together,
    whole and in order, up to that many bytes a partition; None makes each
    file one partition. A worker needs memory for a few partitions at once:
    for a worker with a memory limit, give a blocksize of a small part of it.
    The index is the row number across all the files, so the divisions are
    known; the dtypes and missing values are those of read_pandas.
    include_path_column (True, or a column name; True names it "path") adds
    a categorical column of each row's file path.

    Only the files' headers are read here: files whose variables differ
    (names, kinds, precision) are an error naming the first that differs,
    unless columns selects variables they share. form ("pc" or "mac") is
    the form the files are in, as read_pandas takes it. The files must be
    visible to the workers that read them, and must not change until the
    frame is computed: a file that changed since (its size, times or inode)
    raises InvalidFile naming it when its partition is computed.
    """
    import dask
    import dask.dataframe
    from dask.dataframe.core import new_dd_object
    from dask.highlevelgraph import HighLevelGraph

    if columns is not None:
        if isinstance(columns, str):
            raise TypeError("columns must be a list of names, not a str")
        columns = list(columns)
    if missing not in ("nan", "mask"):
        raise ValueError("missing must be 'nan' or 'mask'")
    size = _blocksize_of(blocksize)
    if include_path_column is True:
        path_column = "path"
    elif include_path_column is False or include_path_column is None:
        path_column = None
    elif isinstance(include_path_column, str):
        path_column = include_path_column
    else:
        raise TypeError("include_path_column must be True, False or a column name")

    files = _paths_of(paths)
    headers, seen = [], {}
    first_shape = None
    for path in files:
        if path not in seen:
            seen[path] = _read_header(path, encoding, form)
        meta, identity = seen[path]
        shape, problem = _shape_of(meta, columns)
        if problem:
            raise ValueError("%s: %s" % (path, problem))
        if first_shape is None:
            first_shape = (path, shape)
        elif shape != first_shape[1]:
            raise ValueError("%s: its variables differ from those of %s: %s against %s" %
                             (path, first_shape[0], _describe(shape), _describe(first_shape[1])))
        headers.append((path, meta, identity))

    import pandas

    empty = _empty_frame(first_shape[1], missing)
    codes = {path: code for code, path in enumerate(dict.fromkeys(files))}
    categories = list(codes)
    if path_column is not None:
        if path_column in empty.columns:
            raise ValueError("include_path_column: %s is the name of a variable" % path_column)
        empty[path_column] = pandas.Categorical([], categories=categories)
    parts = _plan(headers, size)
    if not parts:
        return dask.dataframe.from_pandas(empty, npartitions=1)

    token = dask.base.tokenize(parts, columns, missing, encoding, form, path_column, categories)
    name = "read-vortab-" + token
    graph = {}
    categories_key = "read-vortab-paths-" + token
    graph[categories_key] = categories
    divisions, row = [], 0
    for i, pieces in enumerate(parts):
        # The key of the task that reads names the files and the cases, so
        # that Dask's own messages about it (a worker killed by its memory
        # limit) say which.
        read_key = "%s-%d %s" % (name, i, _where(pieces))
        part = (pieces, [codes[p[0]] for p in pieces], row, columns, missing, encoding, form, path_column, empty)
        graph[read_key] = (_read_partition, part, categories_key)
        graph[(name, i)] = (_same, read_key)
        divisions.append(row)
        row += sum(piece[3] for piece in pieces)
    divisions.append(row - 1)
    layers = HighLevelGraph.from_collections(name, graph, dependencies=[])
    return new_dd_object(layers, name, empty, tuple(divisions))
