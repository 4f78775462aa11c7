"""Read and write the system files of the VORTAB statistics package."""

import os
from typing import Any, BinaryIO, Iterator, Literal, Mapping, Sequence, Union

import numpy
import numpy.typing

__version__: str

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]
Data = dict[str, numpy.ndarray[Any, Any]]

class InvalidFile(ValueError):
    """The file is not a valid system file."""

    path: str
    reason: str

class Variable:
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def stored_name(self) -> str: ...
    @property
    def kind(self) -> Literal["numeric", "character"]: ...
    @property
    def index(self) -> int: ...

class Metadata:
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def form(self) -> Literal["pc", "mac"]: ...
    @property
    def precision(self) -> Literal[1, 2]: ...
    @property
    def opening(self) -> list[int]: ...
    @property
    def type_code(self) -> int: ...
    @property
    def comments(self) -> list[str]: ...
    @property
    def variables(self) -> list[Variable]: ...
    @property
    def case_count(self) -> int: ...
    @property
    def trailing_bytes(self) -> int: ...
    @property
    def encoding(self) -> str: ...
    @property
    def replaced_bytes(self) -> int: ...

class ChunkIterator(Iterator[Any]):
    metadata: Metadata
    def __iter__(self) -> "ChunkIterator": ...
    def __next__(self) -> Any: ...
    def close(self) -> None: ...
    def __enter__(self) -> "ChunkIterator": ...
    def __exit__(self, *exception: object) -> Literal[False]: ...

def read(
    path: PathLike,
    *,
    columns: Sequence[str] | None = None,
    row_offset: int = 0,
    row_limit: int | None = None,
    encoding: str | None = None,
    missing: Literal["nan", "mask"] = "nan",
    form: Literal["pc", "mac"] | None = None,
    threads: int | None = None,
) -> tuple[Data, Metadata]: ...
def read_pandas(
    path: PathLike,
    *,
    columns: Sequence[str] | None = None,
    row_offset: int = 0,
    row_limit: int | None = None,
    encoding: str | None = None,
    missing: Literal["nan", "mask"] = "nan",
    form: Literal["pc", "mac"] | None = None,
    chunksize: int | None = None,
    threads: int | None = None,
) -> Any: ...
def read_metadata(
    path: PathLike, *, encoding: str | None = None, form: Literal["pc", "mac"] | None = None
) -> Metadata: ...
def iter_chunks(
    path: PathLike,
    chunk_size: int = 100_000,
    *,
    columns: Sequence[str] | None = None,
    row_offset: int = 0,
    row_limit: int | None = None,
    encoding: str | None = None,
    missing: Literal["nan", "mask"] = "nan",
    form: Literal["pc", "mac"] | None = None,
) -> ChunkIterator: ...
def write(
    path: PathLike,
    data: Mapping[str, Any] | Any,
    *,
    form: Literal["pc", "mac"],
    precision: Literal[1, 2] = 2,
    comments: Sequence[str] = (),
    encoding: str | None = None,
    overwrite: bool = False,
    truncate: bool = False,
    type_code: int = 1,
    lossy: bool = False,
) -> None: ...
def convert(
    source: PathLike,
    destination: PathLike,
    *,
    to: Literal["pc", "mac"] | None = None,
    overwrite: bool = False,
) -> int: ...
def salvage(
    source: PathLike,
    directory: PathLike,
    to: Literal["pc", "mac"] | None = None,
    overwrite: bool = False,
) -> dict[str, Any]: ...
def read_dask(
    paths: PathLike | Sequence[PathLike],
    columns: Sequence[str] | None = None,
    blocksize: int | str | None = "64MB",
    missing: Literal["nan", "mask"] = "nan",
    encoding: str | None = None,
    form: Literal["pc", "mac"] | None = None,
    include_path_column: bool | str = False,
) -> Any: ...
def export(
    path: PathLike,
    out: PathLike,
    format: Literal["dta", "sav", "zsav", "por", "xpt"] | None = None,
    *,
    columns: Sequence[str] | None = None,
    row_offset: int = 0,
    row_limit: int | None = None,
    encoding: str | None = None,
    overwrite: bool = False,
) -> int: ...
