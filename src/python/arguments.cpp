// The arguments of the vortab module's functions, from Python objects:
// paths, text, counts, forms and the options of a read.
#include <algorithm>
#include <limits>

#include "python/vortab_internal.h"

namespace tramo::python {

// The UTF-8 of a str; one that holds a lone surrogate has none.
std::string utf8Of(py::handle text, const std::string& what) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    throw py::value_error(what + " holds a lone surrogate, which no encoding can store");
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// The bytes of a path given as str, bytes or os.PathLike.
std::string pathText(const py::object& path) {
  auto text = py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
  // The host would take the path only up to the first NUL: another file.
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return text;
}

// A count from an int: one beyond what 64 bits hold counts as the most they
// do, since no file holds that many cases.
std::int64_t countOf(const py::object& value, const char* what) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0 || number < 0) throw py::value_error(std::string(what) + " must not be negative");
  return number;
}

int threadsArgument(const py::object& threads) {
  if (threads.is_none()) return 0;
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
    throw py::type_error("threads must be an int or None, not " +
                         std::string(py::str(py::type::of(threads).attr("__name__"))));
  const long long count = threads.cast<long long>();
  if (count < 1 || count > 1024) throw py::value_error("threads must be from 1 to 1024, not " + std::to_string(count));
  return static_cast<int>(count);
}

ReadOptions readOptions(const py::object& columns, const py::object& rowOffset, const py::object& rowLimit,
                        const py::object& encoding, const py::object& missing, const py::object& form) {
  ReadOptions options;
  options.form = readFormArgument(form);
  auto integer = [](const py::object& value, const char* what) -> std::int64_t {
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
      throw py::type_error(std::string(what) + " must be an int, not " +
                           std::string(py::str(value.get_type().attr("__name__"))));
    return countOf(value, what);
  };
  if (!columns.is_none()) {
    if (py::isinstance<py::str>(columns) || !py::isinstance<py::iterable>(columns))
      throw py::type_error("columns must be a list of names");
    std::vector<std::string> names;
    for (py::handle item : columns) {
      if (!py::isinstance<py::str>(item)) throw py::type_error("columns must hold names (str)");
      names.push_back(utf8Of(item, "a name in columns"));
      if (std::find(names.begin(), names.end() - 1, names.back()) != names.end() - 1)
        throw py::value_error("column " + names.back() + " is asked for twice");
    }
    options.columns = names;
  }
  options.rowOffset = integer(rowOffset, "row_offset");
  if (!rowLimit.is_none()) options.rowLimit = integer(rowLimit, "row_limit");
  if (!encoding.is_none()) {
    if (!py::isinstance<py::str>(encoding)) throw py::type_error("encoding must be a str or None");
    options.encoding = encoding.cast<std::string>();
  }
  if (!py::isinstance<py::str>(missing)) throw py::type_error("missing must be \"nan\" or \"mask\"");
  const auto missingText = missing.cast<std::string>();
  if (missingText == "mask")
    options.missing = Missing::mask;
  else if (missingText != "nan")
    throw py::value_error("missing must be \"nan\" or \"mask\", not \"" + missingText + "\"");
  return options;
}

std::optional<FileVariant> readFormArgument(const py::object& form) {
  if (form.is_none()) return std::nullopt;
  return formArgument(form, "form");
}

FileVariant formArgument(const py::object& form, const char* what) {
  if (!py::isinstance<py::str>(form)) throw py::type_error(std::string(what) + " must be \"pc\" or \"mac\"");
  const auto text = form.cast<std::string>();
  if (text == "pc") return FileVariant::pc;
  if (text == "mac") return FileVariant::mac;
  throw py::value_error(std::string(what) + " must be \"pc\" or \"mac\", not \"" + text + "\"");
}

}  // namespace tramo::python
