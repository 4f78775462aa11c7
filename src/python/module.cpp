// The vortab module: system files straight into NumPy arrays and back,
// over the format library. Values are taken from the case buffer into the
// arrays in C++; the interpreter sees one object per array, and one per
// text value. This file defines what Python sees: the functions, the
// classes, the exception type and their docstrings.
#include <pybind11/pybind11.h>

#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

// Made once and kept for the interpreter's life: a static py::object would
// drop its reference after the interpreter has gone.
PyObject* invalidFileType = nullptr;

}  // namespace tramo::python

using namespace tramo::python;

PYBIND11_MODULE(vortab, m) {
  m.doc() =
      "Read and write the system files of the VORTAB statistics package (PC and Macintosh form)\n"
      "straight into NumPy arrays and pandas DataFrames.\n\n"
      "    data, meta = vortab.read(\"survey.vtb\")\n"
      "    frame, meta = vortab.read_pandas(\"survey.vtb\", missing=\"mask\")\n";
  m.attr("__version__") = TRAMO_VERSION;

  invalidFileType =
      (PyErr_NewExceptionWithDoc("vortab.InvalidFile",
                                 "The file is not a valid system file. Attributes: path, reason (the first reason, "
                                 "in the words vtbtool info uses).",
                                 PyExc_ValueError, nullptr));
  if (!invalidFileType) throw py::error_already_set();
  m.attr("InvalidFile") = py::handle(invalidFileType);

  py::class_<Variable>(m, "Variable", "One variable of a system file.")
      .def_readonly("name", &Variable::name, "The clean name: no padding, no $ mark, unique; the key in data.")
      .def_readonly("stored_name", &Variable::storedName, "The 12-byte name record as stored, decoded.")
      .def_readonly("kind", &Variable::kind, "\"numeric\" or \"character\".")
      .def_readonly("index", &Variable::index, "Position among the file's variables, from 0.")
      .def("__repr__", [](const Variable& v) {
        return "<vortab.Variable " + std::to_string(v.index) + " " + v.name + " (" + v.kind + ")>";
      });

  py::class_<Metadata>(m, "Metadata", "What the header of a system file says, and its size in cases.")
      .def_readonly("path", &Metadata::shownPath)
      .def_readonly("form", &Metadata::form, "\"pc\" or \"mac\".")
      .def_readonly("precision", &Metadata::precision, "1 (4-byte values) or 2 (8-byte values).")
      .def_readonly("opening", &Metadata::opening, "The three numbers of the opening record.")
      .def_readonly("type_code", &Metadata::typeCode)
      .def_readonly("comments", &Metadata::comments, "The comment records, decoded; the last begins with $.")
      .def_readonly("variables", &Metadata::variables)
      .def_readonly("case_count", &Metadata::caseCount, "Whole cases in the file.")
      .def_readonly("trailing_bytes", &Metadata::trailingBytes, "Bytes after the last whole case.")
      .def_readonly("encoding", &Metadata::encoding, "The encoding text was decoded with.")
      .def_readonly("replaced_bytes", &Metadata::replacedBytes,
                    "Bytes read so far that did not decode and became U+FFFD.")
      .def("__repr__", &metadataRepr);

  py::class_<ChunkIterator>(m, "ChunkIterator", "Blocks of cases from iter_chunks.")
      .def("__iter__", [](ChunkIterator& chunks) -> ChunkIterator& { return chunks; })
      .def("__next__", &nextChunk);

  m.def("read", &readWhole, "path"_a, py::kw_only(), "columns"_a = py::none(), "row_offset"_a = 0,
        "row_limit"_a = py::none(), "encoding"_a = py::none(), "missing"_a = "nan",
        "Read a system file: (data, meta).\n\n"
        "data is a dict from clean variable name to a NumPy array, in file order: float64 for a\n"
        "double-precision file, float32 for a single-precision one, str objects for character\n"
        "variables. The missing-value marker becomes NaN; with missing=\"mask\" numeric arrays are\n"
        "numpy.ma masked arrays, so that a NaN stored as data stays apart from a missing value.\n"
        "columns selects variables by clean name; row_offset cases are skipped and at most row_limit\n"
        "read. encoding overrides the form's code page (PC: cp437, Macintosh: macroman).\n"
        "The numeric arrays of one read are views of one block, freed when the last of them goes.\n\n"
        "Raises InvalidFile for a file that is not a valid system file, OSError for host errors.");
  m.def("read_pandas", &readPandas, "path"_a, py::kw_only(), "columns"_a = py::none(), "row_offset"_a = 0,
        "row_limit"_a = py::none(), "encoding"_a = py::none(), "missing"_a = "nan",
        "As read, but the data as a pandas.DataFrame: (frame, meta). With missing=\"mask\" numeric\n"
        "columns have pandas' nullable Float64 (or Float32) dtype.");
  m.def("read_metadata", &readMetadata, "path"_a, py::kw_only(), "encoding"_a = py::none(),
        "The header of a system file and its size in cases, without reading the cases.");
  m.def("iter_chunks", &iterChunks, "path"_a, "chunk_size"_a = 100'000, py::kw_only(), "columns"_a = py::none(),
        "row_offset"_a = 0, "row_limit"_a = py::none(), "encoding"_a = py::none(), "missing"_a = "nan",
        "Yield (data, meta) for blocks of at most chunk_size cases, in constant memory; the other\n"
        "arguments as for read.");
  m.def("write", &writeTable, "path"_a, "data"_a, py::kw_only(), "form"_a, "precision"_a = 2,
        "comments"_a = py::tuple(), "encoding"_a = py::none(), "overwrite"_a = false, "truncate"_a = false,
        "type_code"_a = 1,
        "Write a system file from a dict of arrays or a DataFrame.\n\n"
        "Numeric columns become numeric variables, str/object columns character variables (encoded\n"
        "in the form's code page unless encoding says otherwise; a value longer than 12 bytes is an\n"
        "error unless truncate=True; None is written as blanks). NaN, None and masked values become\n"
        "the missing-value marker in double precision (with a mask, only masked values do, and a NaN\n"
        "is stored as it is); in single precision they are an error, as is a number beyond its\n"
        "range. Comments are at most 72 bytes each; a last comment beginning with $ ends them,\n"
        "otherwise a \"$\" record is added. The file is written whole or not at all; an existing\n"
        "file is replaced only with overwrite=True, and a directory, pipe or device never.");
  m.def("convert", &convertFile, "source"_a, "destination"_a, py::kw_only(), "to"_a = py::none(), "overwrite"_a = false,
        "Translate a system file into the other form (or the form `to` names), as vtbtool convert\n"
        "does. destination is a file or an existing directory. Returns the whole cases written.");
  m.def("export", &exportFile, "path"_a, "out"_a, "format"_a = py::none(), py::kw_only(), "columns"_a = py::none(),
        "row_offset"_a = 0, "row_limit"_a = py::none(), "encoding"_a = py::none(), "overwrite"_a = false,
        "Write a system file as a Stata (.dta), SPSS (.sav, .zsav, .por) or SAS transport (.xpt)\n"
        "file, as vtbtool export --format does; format is taken from out's extension when not\n"
        "given (and names the file's kind when out is a directory). Numbers stay numbers, text\n"
        "stays text, the missing-value marker becomes the format's missing value; what a format\n"
        "cannot hold becomes missing with a RuntimeWarning that counts it. columns, row_offset,\n"
        "row_limit and encoding as for read. Returns the rows written.");
}
