// write: a system file from a dict of arrays or a DataFrame, published
// whole or not at all.
#include <pybind11/numpy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "format/file_writer.h"
#include "format/read_back.h"
#include "format/values.h"
#include "platform/publication/path_publication.h"
#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

namespace {

// Publishes a new file, raising OSError for what failed on the way.
void publishOrRaise(const std::string& target, bool overwrite,
                    const std::function<int(Dos&, const std::string&)>& write) {
  raiseIfFailed(publishFile(target, overwrite, nullptr, write));
}

// What `lossy` let through, counted for the warning.
struct Losses {
  bool allowed = false;
  std::int64_t count = 0;
  std::string first;  // where the first was and why
  // Refuses the value, or counts it when lossy writing is allowed.
  void take(const std::string& column, std::int64_t row, const char* why) {
    const std::string where = "column " + column + ", row " + std::to_string(row) + ": " + why;
    if (!allowed) throw py::value_error(where + " (lossy=True writes it anyway)");
    // The count is compared before it rises, so only the first loss is kept in words and later
    // ones add to the number alone. Rows are counted from 0.
    if (count++ == 0) first = where;
  }
};

// The bytes of one text value to write. None and NaN become blanks and
// bytes are written raw, neither reading back as given.
void textColumnBytes(TextEncoder& encoder, const std::string& column, std::int64_t row, py::handle value, bool truncate,
                     Losses& losses, std::string& bytes) {
  // The caller reuses one string for each text value, and the missing-value branch returns without
  // filling it, so old text must go first. Left empty, it becomes a field of blanks in fillCase.
  bytes.clear();
  if (value.is_none() || (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AsDouble(value.ptr())))) {
    losses.take(column, row, "a missing text value reads back as \"\"");
    return;
  }
  std::string problem;
  if (py::isinstance<py::str>(value)) {
    const std::string text = utf8Of(value, "column " + column + ", row " + std::to_string(row));
    // Two kinds of trouble: text that would read back differently goes to losses and may pass with
    // lossy, while a problem from encodeText is raised below in either case.
    if (const char* why = textReadBackProblem(text)) losses.take(column, row, why);
    problem = encodeText(encoder, text, bytes);
  } else if (py::isinstance<py::bytes>(value)) {
    losses.take(column, row, "bytes are written raw and read back as decoded text");
    bytes = value.cast<std::string>();
  } else {
    const std::string type = py::str(value.get_type().attr("__name__"));
    const bool dated = py::hasattr(value, "isoformat");
    throw py::type_error("column " + column + ", row " + std::to_string(row) +
                         ": a character variable takes str, not " + type +
                         (dated ? "; a system file holds no dates or times: convert the column first, e.g. with "
                                  ".astype(str) or to numbers"
                                : ""));
  }
  if (!problem.empty()) throw py::value_error("column " + column + ", row " + std::to_string(row) + ": " + problem);
  if (bytes.size() > static_cast<std::size_t>(characterValueBytes)) {
    if (!truncate)
      throw py::value_error("column " + column + ", row " + std::to_string(row) + ": the text is " +
                            std::to_string(bytes.size()) + " bytes long; a character value holds 12 (truncate=True " +
                            "cuts it)");
    // bytes[cut] is the first byte to be dropped, and it exists because the text is longer than
    // the limit. If it continues a character, the cut moves back to that character's first byte.
    // Eleven ASCII letters and "é" make 13 bytes: byte 12 is a continuation byte, byte 11 is not,
    // so 11 bytes stay.
    std::size_t cut = characterValueBytes;
    // A UTF-8 character is not cut in two.
    if (encoder.encoding == "utf-8")
      while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
  }
}

// One column of the data to write, as NumPy sees it: numbers as they are
// (any width of float, int or bool, at any stride: a view is not copied),
// text as objects.
struct WriteColumn {
  std::string name;
  bool character = false;
  py::array values;
  py::array mask;  // bool, when hasMask
  bool hasMask = false;
};

// Brings a column to one of two shapes: a numeric array with an optional mask, or a contiguous
// array of Python objects for text. Containers are unwrapped first, then the dtype kind of the
// resulting array decides, since objects may turn out to be numbers.
WriteColumn columnOf(const std::string& name, py::handle column, Losses& losses) {
  py::module_ numpy = py::module_::import("numpy");
  WriteColumn out;
  out.name = name;
  py::object values = py::reinterpret_borrow<py::object>(column);
  py::object mask = py::none();
  if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray"))) {
    py::object given = values.attr("mask");
    // nomask is a single shared object meaning that nothing is masked, so identity is the test.
    // mask then stays None, and fillCase takes NaN as missing.
    if (!given.is(numpy.attr("ma").attr("nomask"))) mask = given;
    values = values.attr("data");
  } else if (py::hasattr(values, "isna") && py::hasattr(values, "to_numpy")) {
    // A pandas Series or extension array: nullable columns keep their mask.
    py::object dtype = values.attr("dtype");
    std::string kind = py::str(dtype.attr("kind"));
    py::object array = py::hasattr(values, "array") ? values.attr("array") : values;
    if (kind == "M" || kind == "m")
      throw py::type_error("column " + name + " holds dates or times (" + std::string(py::str(dtype)) +
                           "); a system file holds numbers and text: convert the column first, e.g. with "
                           ".astype(str) or to numbers");
    if ((kind == "f" || kind == "i" || kind == "u" || kind == "b") && py::hasattr(array, "_data") &&
        py::hasattr(array, "_mask")) {
      // pandas' nullable arrays: their values and mask, as they are.
      mask = array.attr("_mask");
      // Integers stay integers here, so a nullable int64 column with gaps does not pass through
      // float64 and lose digits above 2**53.
      values = array.attr("_data");
    } else if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
      values = values.attr("to_numpy")();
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
    // bool is a subclass of int in Python, so it is ruled out by name. One item that is neither
    // number nor None makes this a character column, where textColumnBytes later refuses the
    // numbers. With None alone, or no items, numbers stays false and the column is character too.
    for (py::handle item : array) {
      if (item.is_none()) continue;
      const bool number = (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr())) && !PyBool_Check(item.ptr());
      numbers = numbers || number;
      others = others || !number;
    }
    if (numbers && !others) {
      // An int a double cannot hold is refused (or counted) here, where it
      // is still exact.
      py::list cleaned;
      std::int64_t row = 0;
      for (py::handle item : array) {
        if (item.is_none()) {
          cleaned.append(py::float_(std::nan("")));
        } else if (PyLong_Check(item.ptr())) {
          // -1.0 is both a valid result and the error mark, so the pending exception decides. It
          // must be cleared before Python is used again, as the code goes on with a value of its
          // own.
          double d = PyLong_AsDouble(item.ptr());
          if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            losses.take(name, row, "a double cannot hold the number");
            // Reached only when losses are allowed, as take throws otherwise. 10**400 becomes
            // infinity and -10**400 minus infinity.
            d = PyObject_RichCompareBool(item.ptr(), py::int_(0).ptr(), Py_LT) ? -INFINITY : INFINITY;
          } else if (!py::float_(d).equal(item)) {
            // Python compares an int and a float exactly: 2**53 + 1 turns into 9007199254740992.0,
            // which is not equal to it, so the loss is seen.
            losses.take(name, row, "a double cannot hold the number exactly");
          }
          cleaned.append(py::float_(d));
        } else {
          cleaned.append(item);
        }
        ++row;
      }
      array = numpy.attr("asarray")(cleaned, "dtype"_a = "float64");
      kind = 'f';
    }
  }
  if (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b') {
    const auto width = array.dtype().itemsize();
    if ((kind == 'f' && width != 2 && width != 4 && width != 8 &&
         width != static_cast<py::ssize_t>(sizeof(long double))) ||
        (kind != 'f' && width != 1 && width != 2 && width != 4 && width != 8) || kind == 'c')
      throw py::type_error("column " + name + " has dtype " + std::string(py::str(array.dtype())) +
                           "; numbers and str can be written");
    // numberAt reads a float that is neither 4 nor 8 bytes wide as long double, so a 2-byte one
    // must not reach it.
    if (kind == 'f' && width == 2) array = array.attr("astype")("float32");  // exact, and small
    out.values = array;
  } else if (kind == 'O' || kind == 'U' || kind == 'S') {
    out.character = true;
    // fillCase indexes this as a plain row of object pointers, which holds only for a contiguous
    // object array. NumPy str and bytes elements become Python str and bytes on the way.
    out.values = numpy.attr("ascontiguousarray")(array, "dtype"_a = "object");
  } else {
    throw py::type_error("column " + name + " has dtype " + std::string(py::str(array.dtype())) +
                         "; numbers and str can be written");
  }
  if (!mask.is_none()) {
    out.mask = numpy.attr("asarray")(mask, "dtype"_a = "bool");
    // fillCase looks the mask up by the row number of the values, so a length mismatch would read
    // the wrong place. After the conversion there is one byte per row, nonzero for masked.
    if (out.mask.ndim() != 1 || out.mask.size() != out.values.size())
      throw py::value_error("column " + name + ": its mask is not the shape of its values");
    out.hasMask = true;
  }
  return out;
}

// Where one numeric column's values lie: any float, int or bool dtype, at
// any stride.
struct NumericSource {
  const std::string* name;
  // Points into the arrays held by a WriteColumn, as name and mask do, and is valid only while
  // that column lives and stays in place.
  const char* values;
  // Bytes from one row to the next, possibly negative: for a reversed float64 view it is -8, and
  // row 3 lies 24 bytes before values.
  py::ssize_t stride;
  char kind;
  int width;
  const char* mask;
  py::ssize_t maskStride;
};

template <class T>
T elementAt(const NumericSource& source, std::int64_t row) {
  // Copied bytewise because a strided view may hold elements off their natural alignment, where
  // reading through a T pointer would be undefined.
  T value;
  std::memcpy(&value, source.values + row * source.stride, sizeof value);
  return value;
}

// The value at `row` as a double; `why` says why it would not read back as
// given, if it would not.
double numberAt(const NumericSource& source, std::int64_t row, FileVariant form, int precision, const char*& why) {
  double value = 0;
  switch (source.kind) {
    case 'f':
      if (source.width == 4) {
        value = elementAt<float>(source, row);
      } else if (source.width == 8) {
        value = elementAt<double>(source, row);
      } else {
        const auto wide = elementAt<long double>(source, row);
        why = longDoubleReadBackProblem(wide, form, precision);
        return static_cast<double>(wide);
      }
      break;
    case 'i':
      if (source.width == 8) {
        // A 64-bit integer may be rounded by the cast, so the integer itself is judged. Narrower
        // ones fit a double exactly and share the check at the end.
        const auto integer = elementAt<std::int64_t>(source, row);
        why = integerReadBackProblem(integer, form, precision);
        return static_cast<double>(integer);
      }
      value = source.width == 4   ? elementAt<std::int32_t>(source, row)
              : source.width == 2 ? elementAt<std::int16_t>(source, row)
                                  : elementAt<std::int8_t>(source, row);
      break;
    case 'u':
      if (source.width == 8) {
        const auto integer = elementAt<std::uint64_t>(source, row);
        why = unsignedReadBackProblem(integer, form, precision);
        return static_cast<double>(integer);
      }
      value = source.width == 4   ? elementAt<std::uint32_t>(source, row)
              : source.width == 2 ? elementAt<std::uint16_t>(source, row)
                                  : elementAt<std::uint8_t>(source, row);
      break;
    default:  // bool
      value = elementAt<std::uint8_t>(source, row) != 0 ? 1.0 : 0.0;
  }
  why = doubleReadBackProblem(value, form, precision);
  return value;
}

// An int from `low` to `high`; `what` says so when it is not.
int smallInt(const py::object& value, const char* what, int low, int high) {
  // True and False are ints to Python and would otherwise pass as 1 and 0.
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) throw py::type_error(what);
  int overflow = 0;
  // An int past the long long range sets overflow instead of raising, so 10**30 gets the same
  // ValueError as any other number out of range.
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow || number < low || number > high) throw py::value_error(what);
  return static_cast<int>(number);
}

}  // namespace

void writeTable(const py::object& path, const py::object& data, const py::object& form, const py::object& precision,
                const py::object& comments, const py::object& encoding, bool overwrite, bool truncate,
                const py::object& typeCode, bool lossy) {
  // Arguments, columns and header are checked before publishOrRaise is called, so a mistake found
  // in them leaves the target alone. What fillCase judges comes later, row by row, while the file
  // is written.
  const std::string target = pathText(path);
  const FileVariant variant = formArgument(form, "form");
  const int width = smallInt(precision, "precision must be 1 or 2", 1, 2);
  const int type = smallInt(typeCode, "type_code must be an int from 1 to 9", 1, 9);
  // One tally serves both columnOf and fillCase, so the warning at the end covers losses from
  // either.
  Losses losses;
  losses.allowed = lossy;

  // Columns: a dict of arrays or a DataFrame, in order.
  std::vector<WriteColumn> columns;
  if (py::isinstance<py::dict>(data)) {
    for (auto [name, column] : data.cast<py::dict>()) {
      if (!py::isinstance<py::str>(name)) throw py::type_error("column names must be str");
      columns.push_back(columnOf(utf8Of(name, "a column name"), column, losses));
    }
  } else if (py::hasattr(data, "columns") && py::hasattr(data, "iloc")) {
    py::list names = py::list(data.attr("columns"));
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!py::isinstance<py::str>(names[k])) throw py::type_error("column names must be str");
      columns.push_back(columnOf(utf8Of(names[k], "a column name"),
                                 data.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k)],
                                 losses));
    }
  } else {
    throw py::type_error("data must be a dict of arrays or a pandas DataFrame");
  }
  const std::int64_t rows = columns.empty() ? 0 : static_cast<std::int64_t>(columns[0].values.size());
  for (const auto& column : columns)
    if (static_cast<std::int64_t>(column.values.size()) != rows)
      throw py::value_error("column " + column.name + " has " + std::to_string(column.values.size()) +
                            " values, column " + columns[0].name + " " + std::to_string(rows));

  // Comments, variable names and text values given as str all go through this one encoder and so
  // share one encoding. It must be opened before setComments and setVariables use it.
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
  // A str can be iterated too, and "abc" would turn into three comments of one letter each.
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

  // Where each numeric column's values lie, numeric columns in case order.
  std::vector<NumericSource> numeric;
  // Pointers into columns, like those in numeric: columns must not grow or shrink from here until
  // the file is written.
  std::vector<const WriteColumn*> text;
  for (const auto& column : columns) {
    if (column.character) {
      text.push_back(&column);
    } else {
      numeric.push_back({&column.name, static_cast<const char*>(column.values.data()), column.values.strides(0),
                         column.values.dtype().kind(), static_cast<int>(column.values.dtype().itemsize()),
                         column.hasMask ? static_cast<const char*>(column.mask.data()) : nullptr,
                         column.hasMask ? column.mask.strides(0) : 0});
    }
  }
  // Numbers alone are written without the interpreter's lock, which is
  // taken back now and then to look for Ctrl-C.
  const bool unlocked = text.empty();
  // About 1 MiB of case data passes between looks. Ten numeric columns give 1048576 / 81 = 12945
  // rows. The added 1 keeps the divisor above zero without columns, and max keeps a very wide
  // table from getting 0, which row % rowsPerLook could not take.
  const std::int64_t rowsPerLook =
      std::max<std::int64_t>(1, (1 << 20) / static_cast<std::int64_t>(8 * numeric.size() + 12 * text.size() + 1));
  std::string bytes;
  auto fillCase = [&](std::int64_t row, CaseBuffer& buffer) {
    // A long write stops at Ctrl-C; the temporary file goes with it.
    if (row % rowsPerLook == rowsPerLook - 1) {
      std::optional<py::gil_scoped_acquire> locked;
      // PyErr_CheckSignals needs the lock. It is held already when there is text, so it is taken
      // only if the write released it.
      if (unlocked) locked.emplace();
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      const NumericSource& source = numeric[i];
      const bool masked = source.mask && source.mask[row * source.maskStride] != 0;
      const int slot = static_cast<int>(i);
      const char* why = nullptr;
      // A masked element is read as well, but the double branch leaves before looking at why, so
      // whatever lies under a mask is never counted as a loss.
      const double value = numberAt(source, row, variant, width, why);
      // Without a mask NaN is the missing value; with one, only what is masked.
      const bool missing = masked || (!source.mask && std::isnan(value));
      if (width == 2) {
        if (missing) {
          storeMissing(buffer, slot, variant);
          continue;
        }
        if (why) losses.take(*source.name, row, why);
        storeDoubleBits(buffer, slot, variant, std::bit_cast<std::uint64_t>(value));
      } else {
        if (missing)
          throw py::value_error("column " + *source.name + ", row " + std::to_string(row) +
                                ": a missing value (NaN or None) cannot be written in single precision, which " +
                                "has no missing-value marker");
        // 1e39 is beyond the float range and becomes infinite, which is refused even with lossy;
        // an infinity given as such passes this test.
        const float single = static_cast<float>(value);
        if (std::isinf(single) && std::isfinite(value))
          throw py::value_error("column " + *source.name + ", row " + std::to_string(row) +
                                ": the number is too large for single precision");
        if (why) losses.take(*source.name, row, why);
        storeSingleBits(buffer, slot, variant, std::bit_cast<std::uint32_t>(single));
      }
    }
    for (std::size_t c = 0; c < text.size(); ++c) {
      const WriteColumn& column = *text[c];
      py::handle value = static_cast<PyObject* const*>(column.values.data())[row];
      textColumnBytes(encoder, column.name, row, value, truncate, losses, bytes);
      std::uint8_t* to = buffer.characterValues.data() + c * characterValueBytes;
      // Short text is filled up with blanks. The copy cannot run past the field, as
      // textColumnBytes has cut or refused anything longer.
      std::memset(to, ' ', characterValueBytes);
      std::memcpy(to, bytes.data(), bytes.size());
    }
    return true;
  };
  publishOrRaise(target, overwrite, [&](Dos& dos, const std::string& dosName) {
    // Released only around the write itself; the lock is back when this lambda returns or throws.
    std::optional<py::gil_scoped_release> released;
    if (unlocked) released.emplace();
    return writeSystemFile(dos, variant, dosName, header, rows, fillCase);
  });
  if (losses.count > 0)
    warnAbout(PyExc_RuntimeWarning, target,
              ": " + std::to_string(losses.count) +
                  " values will not read back as written (lossy=True); the first: " + losses.first);
}

}  // namespace tramo::python
