# The public functions of the vortab module, run inside it when it is
# imported: plain Python functions over the compiled ones (_read and the
# rest), so that each has a real signature for inspect, IPython and
# editors, pickles by its name (multiprocessing, joblib and Dask send
# functions by name) and takes open binary files as pandas' readers do.

import contextlib as _contextlib
import os as _os
import shutil as _shutil
import tempfile as _tempfile


def _is_path(path):
    return isinstance(path, (str, bytes, _os.PathLike))


def _shown_name(stream):
    name = getattr(stream, "name", None)  # an int for a file opened from a descriptor
    if isinstance(name, (str, bytes)):
        return _os.fsdecode(name)
    return "<" + type(stream).__name__ + ">"


@_contextlib.contextmanager
def _spooled(path):
    """A path for a source: the path itself, or, for an open binary file or
    an io.BytesIO, a temporary file that holds what it has from its current
    position on (a system file is read from its start twice, which a
    stream cannot be). Errors and the metadata name the stream, not the
    temporary file."""
    if _is_path(path):
        yield path, None
        return
    if not hasattr(path, "read"):
        raise TypeError("path must be a str, bytes, os.PathLike or an open binary file, not " + type(path).__name__)
    shown = _shown_name(path)
    with _tempfile.NamedTemporaryFile(prefix=".vortab-", suffix=".vtb") as spool:
        view = getattr(path, "getbuffer", None)
        if view is not None:
            with view() as memory:
                spool.write(memory[path.tell() :])
        else:
            first = path.read(0)
            if not isinstance(first, bytes):
                raise TypeError(shown + " is open in text mode; open it in binary mode ('rb')")
            _shutil.copyfileobj(path, spool, 1 << 20)
        spool.flush()
        try:
            yield spool.name, shown
        except (OSError, InvalidFile) as error:
            raise _renamed(error, spool.name, shown) from None


def _renamed(error, spooled, shown):
    if isinstance(error, InvalidFile):
        again = InvalidFile(str(error).replace(spooled, shown, 1))
        again.path = shown
        again.reason = error.reason
        return again
    if error.filename == spooled:
        return type(error)(error.errno, error.strerror, shown)
    return error


def _named(meta, shown):
    if shown is None:
        return meta
    state = meta.__getstate__()
    again = Metadata.__new__(Metadata)
    again.__setstate__((_os.fsencode(shown),) + tuple(state[1:]))
    return again


def _attrs(frame, meta):
    stored = {v.name: v.stored_name for v in meta.variables}
    frame.attrs["vortab"] = {
        "form": meta.form,
        "precision": meta.precision,
        "comments": list(meta.comments),
        "stored_names": {name: stored[name] for name in frame.columns},
        "encoding": meta.encoding,
    }
    return frame


def read(path, *, columns=None, row_offset=0, row_limit=None, encoding=None, missing="nan", form=None, threads=None):
    """Read a system file: (data, meta).

    data is a dict from clean variable name to a NumPy array, in file order
    (or in the order of columns): float64 for a double-precision file,
    float32 for a single-precision one, str objects for character variables.
    The missing-value marker becomes NaN; with missing="mask" numeric arrays
    are numpy.ma masked arrays, so that a NaN stored as data stays apart from
    a missing value. columns selects variables by clean name, in the order
    given; row_offset cases are skipped and at most row_limit read. encoding
    overrides the form's code page (PC: cp437, Macintosh: macroman). form
    ("pc" or "mac") says which form the file is in; without it the file is
    judged as vtbtool judges it, and one valid in both forms is refused.
    path is a str, bytes, os.PathLike or an open binary file (io.BytesIO
    too). The numeric arrays of one read are views of one block, freed when
    the last of them goes. threads (default: one per core the process may
    use) read the cases at once, each its own part of the file, without the
    interpreter's lock; the values do not depend on how many.

    Raises InvalidFile for a file that is not a valid system file, OSError
    for host errors.
    """
    with _spooled(path) as (source, shown):
        data, meta = _read(threads, source, columns, row_offset, row_limit, encoding, missing, form)
        return data, _named(meta, shown)


def read_pandas(
    path,
    *,
    columns=None,
    row_offset=0,
    row_limit=None,
    encoding=None,
    missing="nan",
    form=None,
    chunksize=None,
    threads=None,
):
    """As read, but the data as a pandas.DataFrame: (frame, meta).

    With missing="mask" numeric columns have pandas' nullable Float64 (or
    Float32) dtype. frame.attrs["vortab"] holds the form, precision,
    comments, stored names (by column) and encoding. With chunksize, a
    ChunkIterator of DataFrames of at most chunksize cases each. threads as
    for read.
    """
    if chunksize is not None:
        return _chunks_of(path, chunksize, columns, row_offset, row_limit, encoding, missing, form, True)
    with _spooled(path) as (source, shown):
        frame, meta = _read_pandas(threads, source, columns, row_offset, row_limit, encoding, missing, form)
        meta = _named(meta, shown)
        return _attrs(frame, meta), meta


def read_metadata(path, *, encoding=None, form=None):
    """The header of a system file and its size in cases, without reading
    the cases."""
    with _spooled(path) as (source, shown):
        return _named(_read_metadata(source, encoding, form), shown)


class ChunkIterator:
    """Blocks of cases from iter_chunks, or DataFrames from
    read_pandas(chunksize=). A context manager: close() (or the end of the
    with block) lets the file go before the last block."""

    def __init__(self, chunks, spool, source, shown, frames):
        self._chunks = chunks
        self._spool = spool
        self._source = source
        self._shown = shown
        self._frames = frames
        self.metadata = _named(chunks.metadata, shown)

    def __iter__(self):
        return self

    def __next__(self):
        if self._chunks is None:
            raise StopIteration
        try:
            data, meta = self._chunks.next()
        except StopIteration:
            self.close()
            raise
        except (OSError, InvalidFile) as error:
            if self._shown is not None:
                raise _renamed(error, self._source, self._shown) from None
            raise
        meta = _named(meta, self._shown)
        if self._frames:
            return _attrs(data, meta)
        return data, meta

    def close(self):
        """Closes the file; the iterator then ends."""
        self._chunks = None
        self._spool.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def iter_chunks(
    path,
    chunk_size=100_000,
    *,
    columns=None,
    row_offset=0,
    row_limit=None,
    encoding=None,
    missing="nan",
    form=None,
):
    """Yield (data, meta) for blocks of at most chunk_size cases, in
    constant memory; the other arguments as for read. The iterator is a
    context manager and has close()."""
    return _chunks_of(path, chunk_size, columns, row_offset, row_limit, encoding, missing, form, False)


def _chunks_of(path, chunk_size, columns, row_offset, row_limit, encoding, missing, form, frames):
    # A stream's temporary file lives as long as the iterator.
    spool = _contextlib.ExitStack()
    with spool:
        source, shown = spool.enter_context(_spooled(path))
        chunks = _iter_chunks(source, chunk_size, columns, row_offset, row_limit, encoding, missing, form, frames)
        return ChunkIterator(chunks, spool.pop_all(), source, shown, frames)


def write(
    path,
    data,
    *,
    form,
    precision=2,
    comments=(),
    encoding=None,
    overwrite=False,
    truncate=False,
    type_code=1,
    lossy=False,
):
    """Write a system file from a dict of arrays or a DataFrame.

    Numeric columns become numeric variables, str/object columns character
    variables (encoded in the form's code page unless encoding says
    otherwise; a value longer than 12 bytes is an error unless
    truncate=True). NaN, None and masked values become the missing-value
    marker in double precision (with a mask, only masked values do, and a
    NaN is stored as it is); in single precision they are an error, as is a
    number beyond its range.

    A value that would not read back as given is refused, with its column
    and row named: a number equal to the form's missing-value marker, an
    integer a double cannot hold, a number single precision cannot hold
    (precision=1), text holding a control character other than TAB, LF and
    CR, bytes, and None in a text column. lossy=True writes them anyway and
    counts them in a warning.

    Comments are at most 72 bytes each; a last comment beginning with $ ends
    them, otherwise a "$" record is added. The file is written whole or not
    at all; an existing file is replaced only with overwrite=True, and a
    symbolic link, directory, pipe or device never.
    """
    _write(path, data, form, precision, comments, encoding, overwrite, truncate, type_code, lossy)


def convert(source, destination, *, to=None, overwrite=False):
    """Translate a system file into the other form (or the form `to`
    names), as vtbtool convert does. destination is a file or a directory;
    one named with a final "/" is made when missing. Data values that
    become the target form's missing-value marker are counted in a
    warning. Returns the whole cases written."""
    # A directory named with a final separator is made when missing, as
    # vtbtool convert makes its output directory.
    text = _os.fsdecode(destination) if _is_path(destination) else destination
    if isinstance(text, str) and text.endswith(_os.sep) and not _os.path.isdir(text):
        _os.mkdir(text)
    return _convert(source, destination, to, overwrite)


def salvage(source, directory, to=None, overwrite=False):
    """Recover a damaged or wrapped system file, as vtbtool salvage does:
    the wrapper (MacBinary, BinHex 4.0, AppleSingle/AppleDouble) taken off,
    text-mode transfer damage undone, a header field repaired where exactly
    one reading fits, and every case that lies intact in the source written,
    in order, into a valid system file in `directory` under the source's
    own name (less a .bin or .hqx suffix, or the ._ of an AppleDouble
    header file). `to` is "pc" or "mac" (default: the source's form); an
    existing file is replaced only with overwrite=True. Returns the report:
    the wrapper, the transfer damage, the header repairs, each damaged
    region (byte range, kind, cases lost, where whole cases resume) and the
    counts. Raises ValueError when nothing can be recovered."""
    import json as _json
    return _json.loads(_salvage(source, directory, to, overwrite))


def export(path, out, format=None, *, columns=None, row_offset=0, row_limit=None, encoding=None, overwrite=False):
    """Write a system file as a Stata (.dta), SPSS (.sav, .zsav, .por) or SAS
    transport (.xpt) file, as vtbtool export --format does; format is taken
    from out's extension when not given (and names the file's kind when out
    is a directory). Numbers stay numbers, text stays text, the
    missing-value marker becomes the format's missing value; what a format
    cannot hold becomes missing with a RuntimeWarning that counts it.
    columns, row_offset, row_limit and encoding as for read. Returns the
    rows written."""
    with _spooled(path) as (source, shown):
        return _export(source, out, format, columns, row_offset, row_limit, encoding, overwrite, shown is not None)
