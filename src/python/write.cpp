// write: a system file from a dict of arrays or a DataFrame, published
// whole or not at all.
#include <pybind11/numpy.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "format/file_writer.h"
#include "format/values.h"
#include "python/publish.h"
#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

namespace {

// Publishes a new file, raising OSError for what failed on the way.
void publishOrRaise(const std::string& target, bool overwrite,
                    const std::function<int(Dos&, const std::string&)>& write) {
  raiseIfFailed(publishFile(target, overwrite, nullptr, write));
}

// The bytes of one text value to write; None and NaN are blanks.
void textColumnBytes(TextEncoder& encoder, const std::string& column, std::int64_t row, py::handle value, bool truncate,
                     std::string& bytes) {
  bytes.clear();
  if (value.is_none()) return;
  if (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AsDouble(value.ptr()))) return;
  std::string problem;
  if (py::isinstance<py::str>(value)) {
    problem = encodeText(encoder, utf8Of(value, "column " + column + ", row " + std::to_string(row)), bytes);
  } else if (py::isinstance<py::bytes>(value)) {
    bytes = value.cast<std::string>();
  } else {
    throw py::type_error("column " + column + ", row " + std::to_string(row) +
                         ": a character variable takes str, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  if (!problem.empty()) throw py::value_error("column " + column + ", row " + std::to_string(row) + ": " + problem);
  if (bytes.size() > static_cast<std::size_t>(characterValueBytes)) {
    if (!truncate)
      throw py::value_error("column " + column + ", row " + std::to_string(row) + ": the text is " +
                            std::to_string(bytes.size()) + " bytes long; a character value holds 12 (truncate=True " +
                            "cuts it)");
    std::size_t cut = characterValueBytes;
    // A UTF-8 character is not cut in two.
    if (encoder.encoding == "utf-8")
      while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
  }
}

// One column of the data to write, as NumPy sees it.
struct WriteColumn {
  std::string name;
  bool character = false;
  py::array values;  // float64 or object
  py::array mask;    // bool, when hasMask
  bool hasMask = false;
};

WriteColumn columnOf(const std::string& name, py::handle column, int precision) {
  py::module_ numpy = py::module_::import("numpy");
  WriteColumn out;
  out.name = name;
  py::object values = py::reinterpret_borrow<py::object>(column);
  py::object mask = py::none();
  if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray"))) {
    mask = numpy.attr("ma").attr("getmaskarray")(values);
    values = values.attr("data");
  } else if (py::hasattr(values, "isna") && py::hasattr(values, "to_numpy")) {
    // A pandas Series or extension array: nullable columns keep their mask.
    py::object dtype = values.attr("dtype");
    std::string kind = py::str(dtype.attr("kind"));
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
      mask = values.attr("isna")().attr("to_numpy")("dtype"_a = "bool");
      values = values.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan(""));
    } else {
      values = values.attr("to_numpy")("dtype"_a = "object", "na_value"_a = py::none());
    }
  }
  py::array array = numpy.attr("asarray")(values);
  if (array.ndim() != 1) throw py::value_error("column " + name + " is not one-dimensional");
  char kind = array.dtype().kind();
  if (kind == 'O') {
    // Objects that are all numbers or None (a list such as [1.0, None]) make
    // a numeric column, None being missing.
    bool numbers = false, others = false;
    for (py::handle item : array) {
      if (item.is_none()) continue;
      const bool number = (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr())) && !PyBool_Check(item.ptr());
      numbers = numbers || number;
      others = others || !number;
    }
    if (numbers && !others) {
      py::list cleaned;
      for (py::handle item : array)
        cleaned.append(item.is_none() ? py::float_(std::nan("")) : py::reinterpret_borrow<py::object>(item));
      array = numpy.attr("asarray")(cleaned, "dtype"_a = "float64");
      kind = 'f';
    }
  }
  if (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b') {
    // Contiguous: the values are taken by their index from the first one.
    {
      // Overflow is found below, with the column and row named.
      struct Quiet {
        py::object state;
        ~Quiet() { state.attr("__exit__")(py::none(), py::none(), py::none()); }
      } quiet{numpy.attr("errstate")("over"_a = "ignore")};
      quiet.state.attr("__enter__")();
      out.values = numpy.attr("ascontiguousarray")(array, "dtype"_a = precision == 2 ? "float64" : "float32");
    }
    if (precision == 1) {
      // A finite number beyond single precision's range would become infinite.
      py::object overflow = numpy.attr("isinf")(out.values) & numpy.attr("isfinite")(array);
      if (py::bool_(overflow.attr("any")()))
        throw py::value_error("column " + name + ", row " + std::string(py::str(numpy.attr("argmax")(overflow))) +
                              ": the number is too large for single precision");
    }
  } else if (kind == 'O' || kind == 'U' || kind == 'S') {
    out.character = true;
    out.values = numpy.attr("ascontiguousarray")(array, "dtype"_a = "object");
  } else {
    throw py::type_error("column " + name + " has dtype " + std::string(py::str(array.dtype())) +
                         "; numbers and str can be written");
  }
  if (!mask.is_none()) {
    out.mask = numpy.attr("ascontiguousarray")(mask, "dtype"_a = "bool");
    out.hasMask = true;
  }
  return out;
}

// An int from `low` to `high`; `what` says so when it is not.
int smallInt(const py::object& value, const char* what, int low, int high) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) throw py::type_error(what);
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow || number < low || number > high) throw py::value_error(what);
  return static_cast<int>(number);
}

}  // namespace

void writeTable(const py::object& path, const py::object& data, const py::object& form, const py::object& precision,
                const py::object& comments, const py::object& encoding, bool overwrite, bool truncate,
                const py::object& typeCode) {
  const std::string target = pathText(path);
  const FileVariant variant = formArgument(form, "form");
  const int width = smallInt(precision, "precision must be 1 or 2", 1, 2);
  const int type = smallInt(typeCode, "type_code must be an int from 1 to 9", 1, 9);

  // Columns: a dict of arrays or a DataFrame, in order.
  std::vector<WriteColumn> columns;
  if (py::isinstance<py::dict>(data)) {
    for (auto [name, column] : data.cast<py::dict>()) {
      if (!py::isinstance<py::str>(name)) throw py::type_error("column names must be str");
      columns.push_back(columnOf(utf8Of(name, "a column name"), column, width));
    }
  } else if (py::hasattr(data, "columns") && py::hasattr(data, "iloc")) {
    py::list names = py::list(data.attr("columns"));
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!py::isinstance<py::str>(names[k])) throw py::type_error("column names must be str");
      columns.push_back(columnOf(utf8Of(names[k], "a column name"),
                                 data.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k)],
                                 width));
    }
  } else {
    throw py::type_error("data must be a dict of arrays or a pandas DataFrame");
  }
  const std::int64_t rows = columns.empty() ? 0 : static_cast<std::int64_t>(columns[0].values.size());
  for (const auto& column : columns)
    if (static_cast<std::int64_t>(column.values.size()) != rows)
      throw py::value_error("column " + column.name + " has " + std::to_string(column.values.size()) +
                            " values, column " + columns[0].name + " " + std::to_string(rows));

  TextEncoder encoder;
  std::string encodingName = std::string(defaultEncoding(variant));
  if (!encoding.is_none()) {
    if (!py::isinstance<py::str>(encoding)) throw py::type_error("encoding must be a str or None");
    encodingName = encoding.cast<std::string>();
  }
  if (encodingName == rawEncoding) throw py::value_error("encoding 'raw' is not offered here");
  if (std::string problem = openEncoder(encoder, encodingName); !problem.empty()) throw py::value_error(problem);

  SystemFileHeader header;
  header.precision = width;
  header.typeCode = type;
  std::vector<std::string> commentTexts;
  if (py::isinstance<py::str>(comments)) throw py::type_error("comments must be a list of str");
  for (py::handle comment : comments) {
    if (!py::isinstance<py::str>(comment)) throw py::type_error("comments must be a list of str");
    commentTexts.push_back(utf8Of(comment, "comment " + std::to_string(commentTexts.size() + 1)));
  }
  if (std::string problem = setComments(header, encoder, commentTexts); !problem.empty())
    throw py::value_error(problem);
  std::vector<std::string> names;
  std::vector<bool> character;
  for (const auto& column : columns) {
    names.push_back(column.name);
    character.push_back(column.character);
  }
  if (std::string problem = setVariables(header, encoder, names, character); !problem.empty())
    throw py::value_error(problem);

  // Value pointers, numeric columns in case order.
  struct NumericSource {
    const std::string* name;
    const std::uint8_t* values;
    const bool* mask;
  };
  std::vector<NumericSource> numeric;
  std::vector<const WriteColumn*> text;
  for (const auto& column : columns) {
    if (column.character) {
      text.push_back(&column);
    } else {
      numeric.push_back({&column.name, static_cast<const std::uint8_t*>(column.values.data()),
                         column.hasMask ? static_cast<const bool*>(column.mask.data()) : nullptr});
    }
  }
  std::string bytes;
  auto fillCase = [&](std::int64_t row, CaseBuffer& buffer) {
    // A long write stops at Ctrl-C; the temporary file goes with it.
    if (row % (1 << 16) == (1 << 16) - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      const NumericSource& source = numeric[i];
      const bool masked = source.mask && source.mask[row];
      const int slot = static_cast<int>(i);
      if (width == 2) {
        std::uint64_t bits;
        std::memcpy(&bits, source.values + 8 * row, 8);
        // Without a mask NaN is the missing value; with one, only what is masked.
        if (masked || (!source.mask && std::isnan(std::bit_cast<double>(bits))))
          storeMissing(buffer, slot, variant);
        else
          storeDoubleBits(buffer, slot, variant, bits);
      } else {
        std::uint32_t bits;
        std::memcpy(&bits, source.values + 4 * row, 4);
        if (masked || (!source.mask && std::isnan(std::bit_cast<float>(bits))))
          throw py::value_error("column " + *source.name + ", row " + std::to_string(row) +
                                ": a missing value (NaN or None) cannot be written in single precision, which " +
                                "has no missing-value marker");
        storeSingleBits(buffer, slot, variant, bits);
      }
    }
    for (std::size_t c = 0; c < text.size(); ++c) {
      const WriteColumn& column = *text[c];
      py::handle value = static_cast<PyObject* const*>(column.values.data())[row];
      textColumnBytes(encoder, column.name, row, value, truncate, bytes);
      std::uint8_t* to = buffer.characterValues.data() + c * characterValueBytes;
      std::memset(to, ' ', characterValueBytes);
      std::memcpy(to, bytes.data(), bytes.size());
    }
    return true;
  };
  publishOrRaise(target, overwrite, [&](Dos& dos, const std::string& dosName) {
    return writeSystemFile(dos, variant, dosName, header, rows, fillCase);
  });
}

}  // namespace tramo::python
