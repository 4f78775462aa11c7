// The vortab module: system files straight into NumPy arrays and back,
// over the format library. Values are taken from the case buffer into the
// arrays in C++; the interpreter sees one object per array, and one per
// text value. This file defines what Python sees: the functions, the
// classes, the exception type and their docstrings.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

namespace {

const char* const vortabApi =
#include "python/vortab_api.inc"
    ;

}  // namespace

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
      .def("__repr__",
           [](const Variable& v) {
             return "<vortab.Variable " + std::to_string(v.index) + " " + v.name + " (" + v.kind + ")>";
           })
      .def("__eq__", [](const Variable& a, const Variable& b) { return sameVariable(a, b); })
      .def(py::pickle(&variableState, &variableOfState));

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
      .def("__repr__", &metadataRepr)
      .def("__eq__", [](const Metadata& a, const Metadata& b) { return sameMetadata(a, b); })
      .def(py::pickle(&metadataState, &metadataOfState));

  py::class_<ChunkIterator>(m, "_Chunks", "The open file of a ChunkIterator.")
      .def_property_readonly("metadata", [](const ChunkIterator& chunks) { return chunks.source->meta; })
      .def("next", &nextChunk);

  // The compiled functions; vortab_api.py puts the public ones over them.
  m.def("_read", &readWhole);
  m.def("_read_pandas", &readPandas);
  m.def("_read_metadata", [](const py::object& path, const py::object& encoding, const py::object& form) {
    return readMetadata(path, encoding, form);
  });
  m.def("_read_header", &readHeaderAlone);
  m.def("_read_piece", &readPiece);
  m.def("_iter_chunks", &iterChunks);
  m.def("_write", &writeTable);
  m.def("_convert", &convertFile);
  m.def("_export", &exportFile);
  m.def("_salvage", &salvageFile);
  py::exec(vortabApi, m.attr("__dict__"));
  addDaskReader(m);
}
