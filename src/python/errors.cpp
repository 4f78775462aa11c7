// The errors and warnings of the vortab module about a path, with the path
// as Python shows it.
#include <cerrno>
#include <cstring>

#include "platform/publication/publication.h"
#include "python/vortab_internal.h"

namespace tramo::python {

// A host path as Python shows it (bytes that are no UTF-8 as the file
// system encoding gives them back).
py::object shownPath(const std::string& path) {
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

namespace {

// A message that begins with a path as Python shows it.
py::object aboutPath(const std::string& path, const std::string& message) {
  return py::str(shownPath(path)) + py::str(message);
}

}  // namespace

[[noreturn]] void raiseAbout(PyObject* type, const std::string& path, const std::string& message) {
  PyErr_SetObject(type, aboutPath(path, message).ptr());
  throw py::error_already_set();
}

// Raises what the warning filters make of the warning, if anything.
void warnAbout(PyObject* category, const std::string& path, const std::string& message) {
  py::module_::import("warnings").attr("warn")(aboutPath(path, message), py::handle(category));
}

// OSError (or the subclass Python picks for the errno) with the path.
[[noreturn]] void raiseHostError(int code, const std::string& path) {
  py::object error = py::handle(PyExc_OSError)(code, std::strerror(code), shownPath(path));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raiseInvalid(const std::string& path, const std::string& reason) {
  py::object shown = shownPath(path);
  py::object error = py::handle(invalidFileType)(py::str(shown) + py::str(": not a valid system file: " + reason));
  error.attr("path") = shown;
  error.attr("reason") = reason;
  PyErr_SetObject(invalidFileType, error.ptr());
  throw py::error_already_set();
}

void raiseIfChanged(const SystemFileReader& reader, const std::string& path) {
  const int result = sourceStillSame(reader);
  if (result == sourceChanged) raiseInvalid(path, "changed while it was read");
  if (result != 0) raiseHostError(result, path);
}

void raiseIfFailed(const PublishResult& result) {
  // A walk refused, or a temporary file swapped: who may write where, in words.
  if (result.hostError == EACCES && !result.words.empty())
    raiseAbout(PyExc_PermissionError, result.path, " " + result.words);
  if (result.hostError == nameNotARegularFile) {
    // EINVAL, as the host gives for a file that cannot take this use.
    py::object error = py::handle(PyExc_OSError)(EINVAL, result.words, shownPath(result.path));
    PyErr_SetObject(PyExc_OSError, error.ptr());
    throw py::error_already_set();
  }
  if (result.hostError == EEXIST) {
    // FileExistsError, saying how to replace the file.
    py::object error =
        py::handle(PyExc_OSError)(EEXIST, "File exists; pass overwrite=True to replace it", shownPath(result.path));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  if (result.hostError) raiseHostError(result.hostError, result.path);
  if (result.writeCode) raiseHostError(errnoForDosCode(result.writeCode), result.path);
}

}  // namespace tramo::python
