// The vortab module: system files straight into NumPy arrays and back,
// over the format library. Values are taken from the case buffer into the
// arrays in C++; the interpreter sees one object per array, and one per
// text value.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/case_reader.h"
#include "format/file_writer.h"
#include "format/names.h"
#include "format/text.h"
#include "format/translate_file.h"
#include "format/values.h"
#include "python/publish.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tramo {

namespace {

// Made once and kept for the interpreter's life: a static py::object would
// drop its reference after the interpreter has gone.
PyObject* invalidFileType = nullptr;

// A host path as Python shows it (bytes that are no UTF-8 as the file
// system encoding gives them back).
py::object shownPath(const std::string& path) {
  // The decode call returns a new reference, which reinterpret_steal takes over; borrowing it
  // would leak one string per path shown.
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// A message that begins with a path as Python shows it.
py::object aboutPath(const std::string& path, const std::string& message) {
  // The two parts are joined as Python strings, not as C++ ones. A path with bytes that are not
  // UTF-8 would make py::str fail on the joined text, while shownPath has already turned such
  // bytes into something a str can hold.
  return py::str(shownPath(path)) + py::str(message);
}

[[noreturn]] void raiseAbout(PyObject* type, const std::string& path, const std::string& message) {
  // PyErr_SetObject takes a reference of its own, so the temporary message may go at the end of
  // the line. error_already_set then picks up the pending Python error and carries it through the
  // C++ frames, which unwind normally.
  PyErr_SetObject(type, aboutPath(path, message).ptr());
  throw py::error_already_set();
}

// Raises what the warning filters make of the warning, if anything.
void warnAbout(PyObject* category, const std::string& path, const std::string& message) {
  py::module_::import("warnings").attr("warn")(aboutPath(path, message), py::handle(category));
}

// The UTF-8 of a str; one that holds a lone surrogate has none.
std::string utf8Of(py::handle text, const std::string& what) {
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so it is copied before returning. The explicit size
  // keeps any NUL inside the text.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    // The failed call has left a UnicodeEncodeError pending. It must be cleared before another
    // exception is thrown in its place, or the interpreter would be left with a stale error.
    PyErr_Clear();
    throw py::value_error(what + " holds a lone surrogate, which no encoding can store");
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// OSError (or the subclass Python picks for the errno) with the path.
[[noreturn]] void raiseHostError(int code, const std::string& path) {
  // Calling OSError with an errno lets its constructor choose the class: ENOENT gives a
  // FileNotFoundError object. The type to raise is therefore read from the finished object on the
  // next line.
  py::object error = py::handle(PyExc_OSError)(code, std::strerror(code), shownPath(path));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raiseInvalid(const std::string& path, const std::string& reason) {
  // The attributes are set on the instance before it is raised, so a handler can read path and
  // reason without taking the message apart. invalidFileType has to exist by now; the module's
  // initialization sets it before any function can be called.
  py::object shown = shownPath(path);
  py::object error = py::handle(invalidFileType)(py::str(shown) + py::str(": not a valid system file: " + reason));
  error.attr("path") = shown;
  error.attr("reason") = reason;
  PyErr_SetObject(invalidFileType, error.ptr());
  throw py::error_already_set();
}

// Publishes a new file, raising OSError for what failed on the way.
void publishOrRaise(const std::string& target, bool overwrite,
                    const std::function<int(Dos&, const std::string&)>& write) {
  // Two kinds of failure come back: an errno from the host's file system, or a DOS code from the
  // write callback, translated to an errno here. The host error is looked at first, and
  // result.path says which file is blamed. An exception thrown by the callback takes neither road;
  // it is not caught here.
  PublishResult result = publishFile(target, overwrite, write);
  if (result.hostError) raiseHostError(result.hostError, result.path);
  if (result.writeCode) raiseHostError(errnoForDosCode(result.writeCode), result.path);
}

std::string realPathOf(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is copied and then
  // released with free. It fails for a path that does not exist, and errno is read at once, before
  // another call can change it.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) raiseHostError(errno, path);
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// The bytes of a path given as str, bytes or os.PathLike.
std::string pathText(const py::object& path) {
  // os.fsencode raises TypeError for anything that is not a path and turns a str back into the
  // host's own bytes. It is the reverse of what shownPath does, so a name that is not valid UTF-8
  // survives the way in and out.
  auto text = py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
  // The host would take the path only up to the first NUL: another file.
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return text;
}

// One variable as the header describes it. index counts over all variables and is what a selection
// holds; slot counts within one kind and is what finds the value in a case buffer. The two must
// not be exchanged.
struct Variable {
  std::string name;
  std::string storedName;
  std::string kind;
  int index = 0;
  int slot = 0;  // position among the values of its kind in a case
};

// What callers get beside the data. path keeps the raw bytes for messages, while shownPath is the
// Python string that the module exposes. Because of that py::object, copying or destroying a
// Metadata needs the interpreter's lock. replacedBytes grows while chunks are read; the other
// fields stay as metadataOf set them.
struct Metadata {
  std::string path;
  py::object shownPath;  // as Python shows it
  std::string form;
  int precision = 0;
  std::vector<int> opening;
  int typeCode = 0;
  std::vector<std::string> comments;
  std::vector<Variable> variables;
  std::int64_t caseCount = 0;
  std::int64_t trailingBytes = 0;
  std::string encoding;
  std::int64_t replacedBytes = 0;
};

void openDecoderOrRaise(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form) {
  // Without a name given, the default depends on the file's form, so the file has to be opened
  // before the decoder. An empty problem string means the decoder is ready.
  const std::string name = encoding ? *encoding : std::string(defaultEncoding(form));
  if (name == rawEncoding) throw py::value_error("encoding 'raw' is not offered here: text values are str");
  if (std::string problem = openDecoder(decoder, name); !problem.empty()) throw py::value_error(problem);
}

// Opens a file for reading, raising the module's errors.
std::unique_ptr<SystemFileReader> openOrRaise(const std::string& path) {
  auto reader = std::make_unique<SystemFileReader>();
  ReaderProblem problem;
  {
    // The lock is released for the file access only. The block ends before the checks below, since
    // raising either error builds Python objects and needs the lock again.
    py::gil_scoped_release unlocked;
    problem = openSystemFile(*reader, path);
  }
  if (problem.hostError) raiseHostError(problem.hostError, path);
  if (!problem.invalid.empty()) raiseInvalid(path, problem.invalid);
  return reader;
}

// Turns the header into what Python sees. The decoder must be open already, and it is the same one
// that later decodes the text values, so its count of replaced bytes runs on from here.
Metadata metadataOf(const std::string& path, SystemFileReader& reader, TextDecoder& decoder) {
  const SystemFileHeader& h = reader.header;
  Metadata meta;
  meta.path = path;
  meta.shownPath = shownPath(path);
  meta.form = reader.form == FileVariant::pc ? "pc" : "mac";
  meta.precision = h.precision;
  meta.opening = {h.openingCode, h.openingValue2, h.openingValue3};
  meta.typeCode = h.typeCode;
  // The integer division gives the number of whole comment records, and the loop decodes just
  // those.
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    meta.comments.push_back(decodeText(decoder, h.commentRecords[static_cast<std::size_t>(j)].data(),
                                       static_cast<std::size_t>(commentRecordBytes)));
  std::vector<std::string> names = cleanNames(decoder, h);
  // Each kind has its own counter. For the variables id (numeric), city (character) and age
  // (numeric) the indexes are 0, 1, 2 and the slots 0, 0, 1: age is the second number of a case,
  // whatever text lies between.
  int numeric = 0, character = 0;
  for (int i = 0; i < h.variableCount; ++i) {
    const NameRecord& record = h.variableNames[static_cast<std::size_t>(i)];
    Variable variable;
    variable.name = names[static_cast<std::size_t>(i)];
    // As stored: every byte decoded, padding and mark included.
    variable.storedName = decodeUntrimmed(decoder, record.data(), record.size());
    variable.kind = isCharacterName(record) ? "character" : "numeric";
    variable.index = i;
    variable.slot = isCharacterName(record) ? character++ : numeric++;
    meta.variables.push_back(variable);
  }
  meta.caseCount = reader.caseCount;
  meta.trailingBytes = reader.trailingBytes;
  meta.encoding = decoder.encoding;
  // Read last, so that the count covers the comments and names decoded above.
  meta.replacedBytes = decoder.replacedBytes;
  return meta;
}

// Called after the decoding it reports on, since the count is only as complete as the reading done
// so far. If the warning filters turn warnings into errors, the exception leaves through the
// caller and its result is lost.
void warnReplaced(const Metadata& meta) {
  if (meta.replacedBytes > 0)
    warnAbout(PyExc_UnicodeWarning, meta.path,
              ": " + std::to_string(meta.replacedBytes) + " bytes do not decode as " + meta.encoding +
                  " and were replaced with U+FFFD");
}

// How a missing number reaches the caller: as a NaN that replaces the marker, or as a true entry
// in a separate mask.
enum class Missing { nan, mask };

struct ReadOptions {
  // No value here means all columns. An empty list is something else: it selects none.
  std::optional<std::vector<std::string>> columns;
  std::int64_t rowOffset = 0;
  std::optional<std::int64_t> rowLimit;
  std::optional<std::string> encoding;
  Missing missing = Missing::nan;
};

// A count from an int: one beyond what 64 bits hold counts as the most they
// do, since no file holds that many cases.
std::int64_t countOf(const py::object& value, const char* what) {
  int overflow = 0;
  // Beyond the range the call returns -1 with overflow set to 1 or -1 and no Python error, so -1
  // counts as a failure only when an error is pending. 10**30 gives the 64-bit maximum; -10**30
  // and a plain -1 both end as "must not be negative".
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0 || number < 0) throw py::value_error(std::string(what) + " must not be negative");
  return number;
}

// Checks the arguments that the reading functions share, before any file is opened: a wrong type
// or value is reported even if the path does not exist. Whether the column names occur in the file
// can only be seen later, in openTable.
ReadOptions readOptions(const py::object& columns, const py::object& rowOffset, const py::object& rowLimit,
                        const py::object& encoding, const py::object& missing) {
  ReadOptions options;
  auto integer = [](const py::object& value, const char* what) -> std::int64_t {
    // In Python bool is a subclass of int, so without the second test True would pass as a row
    // count of 1.
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
      throw py::type_error(std::string(what) + " must be an int, not " +
                           std::string(py::str(value.get_type().attr("__name__"))));
    return countOf(value, what);
  };
  if (!columns.is_none()) {
    // A str is iterable too: "age" would otherwise be taken as the three columns a, g and e.
    if (py::isinstance<py::str>(columns) || !py::isinstance<py::iterable>(columns))
      throw py::type_error("columns must be a list of names");
    std::vector<std::string> names;
    for (py::handle item : columns) {
      if (!py::isinstance<py::str>(item)) throw py::type_error("columns must hold names (str)");
      names.push_back(utf8Of(item, "a name in columns"));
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

// An open file with what a read of it asks for: the source of whole reads
// and of chunks alike.
struct TableSource {
  std::string path;
  std::unique_ptr<SystemFileReader> reader;
  TextDecoder decoder;
  Metadata meta;
  ReadOptions options;
  std::vector<int> selected;  // variable indexes, in file order
  // The cases still to be read are nextRow up to but not including endRow. readRows moves nextRow
  // only once all the cases asked for have arrived, so after a failed read it still names the
  // start of that block.
  std::int64_t nextRow = 0;
  std::int64_t endRow = 0;
  bool busy = false;     // a chunk is being read, the interpreter's lock released
  int lostPosition = 0;  // the DOS code of a failed move back to a chunk's start: no chunk can follow
};

// Builds a source that is ready to read: file open, decoder open, columns resolved and the reader
// standing at the first case wanted. Whatever fails on the way raises, and the unique_ptr then
// frees what was already set up.
std::unique_ptr<TableSource> openTable(const py::object& path, ReadOptions options) {
  auto source = std::make_unique<TableSource>();
  source->path = pathText(path);
  source->reader = openOrRaise(source->path);
  openDecoderOrRaise(source->decoder, options.encoding, source->reader->form);
  source->meta = metadataOf(source->path, *source->reader, source->decoder);
  // The options are moved only here, after the decoder has used their encoding; from this line on
  // they are read through source->options.
  source->options = std::move(options);
  const auto& variables = source->meta.variables;
  if (source->options.columns) {
    std::map<std::string, int> byName;
    for (const auto& v : variables) byName[v.name] = v.index;
    // A flag per variable, not a list of matches: a name given twice selects its column once, and
    // the scan below yields file order whatever order the caller used. Asking for ["age", "id",
    // "age"] in a file that has id before age gives id, age.
    std::vector<bool> wanted(variables.size());
    for (const auto& name : *source->options.columns) {
      auto found = byName.find(name);
      if (found == byName.end()) {
        std::string known;
        for (const auto& v : variables) known += (known.empty() ? "" : ", ") + v.name;
        throw py::value_error("unknown column " + name + "; the file's columns are: " + known);
      }
      wanted[static_cast<std::size_t>(found->second)] = true;
    }
    for (std::size_t i = 0; i < variables.size(); ++i)
      if (wanted[i]) source->selected.push_back(static_cast<int>(i));
  } else {
    for (std::size_t i = 0; i < variables.size(); ++i) source->selected.push_back(static_cast<int>(i));
  }
  const std::int64_t cases = source->reader->caseCount;
  // Both ends are held within the file. With 100 cases, offset 90 and limit 50, nextRow is 90 and
  // endRow 90 + min(10, 50) = 100; with offset 200 both are 100 and the read is empty. Taking the
  // minimum before adding also keeps a limit of the 64-bit maximum from overflowing.
  source->nextRow = std::min(source->options.rowOffset, cases);
  source->endRow = source->nextRow + std::min(cases - source->nextRow, source->options.rowLimit.value_or(cases));
  int code = 0;
  {
    py::gil_scoped_release unlocked;
    code = seekToCase(*source->reader, source->nextRow);
  }
  if (code) raiseHostError(errnoForDosCode(code), source->path);
  return source;
}

// Where one selected numeric variable's values go.
struct NumericTarget {
  // slot is the position among all numeric variables of the file, not among the selected ones.
  // values points at the column's first byte and is counted in bytes, since a value is 4 or 8
  // wide. mask is null when no mask is wanted. The pointers own nothing: the arrays they come from
  // must outlive them.
  int slot;
  std::uint8_t* values;
  bool* mask;
};

struct TextTarget {
  // Here too slot counts over all the file's character variables. Each element of values is a
  // reference that the NumPy array owns, so storing one hands it over.
  int slot;
  PyObject** values;
};

// The memory of a read's numeric columns: one block, a row of it per column.
// A large block is mapped with its pages made at once (MAP_POPULATE), which
// costs half of what faulting them in one by one while filling does.
py::array numericBlock(std::size_t columns, std::int64_t rows, bool doubles) {
  const py::dtype type = doubles ? py::dtype::of<double>() : py::dtype::of<float>();
  const auto width = static_cast<py::ssize_t>(doubles ? 8 : 4);
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(columns), static_cast<py::ssize_t>(rows)};
  // Columns lie a cache line further apart than their length: at a stride
  // of a power of two they would all fall into the same cache sets, and a
  // case, which writes one value into each, would miss on every value.
  const py::ssize_t columnStride = static_cast<py::ssize_t>(rows) * width + 64;
  // The 64 bytes count for each column. 131,072 doubles take 1,048,576 bytes, so the stride is
  // 1,048,640 and a single such column already passes the limit of 1 MiB below. Three columns of
  // 1,000 doubles need 3 * 8,064 = 24,192 bytes and stay under it.
  const std::size_t bytes = columns * static_cast<std::size_t>(columnStride);
  constexpr std::size_t mappedFrom = 1 << 20;
  // A small block comes from NumPy itself, with its columns packed and without the extra gap. Code
  // that uses the block must therefore go by the array's strides and not work out column addresses
  // itself.
  if (bytes < mappedFrom) return py::array(type, shape);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  struct Mapping {
    void* memory;
    std::size_t bytes;
  };
  // The capsule becomes the array's base, and each view of the array keeps it alive in turn; the
  // pages are unmapped when the last of them goes. The length is kept beside the address because
  // munmap needs both.
  py::capsule owner(new Mapping{memory, bytes}, [](void* mapping) {
    auto* m = static_cast<Mapping*>(mapping);
    ::munmap(m->memory, m->bytes);
    delete m;
  });
  const std::vector<py::ssize_t> strides{columnStride, width};
  return py::array(type, shape, strides, memory, owner);
}

// Reads the next `rows` cases of the selection into a dict of arrays.
// `numericBlock`, when given, receives the block the numeric columns are rows of.
py::dict readRows(TableSource& source, std::int64_t rows, py::object* numericBlockOut = nullptr) {
  SystemFileReader& reader = *source.reader;
  const bool doubles = reader.header.precision == 2;
  const bool masked = source.options.missing == Missing::mask;
  py::module_ numpy = py::module_::import("numpy");
  std::vector<py::object> arrays, masks;
  std::vector<NumericTarget> numeric;
  std::vector<TextTarget> text;
  // Counted beforehand, since the block has to be allocated with its final shape before any column
  // can be a row of it.
  std::size_t numericSelected = 0;
  for (int index : source.selected)
    if (source.meta.variables[static_cast<std::size_t>(index)].kind == "numeric") ++numericSelected;
  py::array block = numericBlock(numericSelected, rows, doubles);
  if (numericBlockOut) *numericBlockOut = block;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    if (v.kind == "numeric") {
      // Indexing with one integer gives a view, so values written through its pointer land in the
      // block. numeric.size() is the number of numeric columns placed so far, which makes the
      // block's rows follow file order among the numeric columns.
      py::array values = block[py::int_(numeric.size())];
      // Without masking this is an empty array that only keeps masks in step with arrays; its
      // memory is not used.
      py::array_t<bool> mask(masked ? rows : 0);
      numeric.push_back({v.slot, static_cast<std::uint8_t*>(values.mutable_data()),
                         masked ? static_cast<bool*>(mask.mutable_data()) : nullptr});
      arrays.push_back(values);
      masks.push_back(mask);
    } else {
      py::array values = numpy.attr("empty")(rows, "dtype"_a = "object");
      text.push_back({v.slot, static_cast<PyObject**>(values.mutable_data())});
      arrays.push_back(values);
      masks.push_back(py::none());
    }
  }

  const bool reversed = reversedOnHost(reader.form);
  const std::uint64_t marker = markerWordInFileOrder(reader.form);
  const double missingNumber = std::numeric_limits<double>::quiet_NaN();
  std::int64_t row = 0;
  std::string scratch;
  bool failedText = false;
  // Numbers go out eight cases at a time: each column then receives a whole
  // cache line of values at once, instead of one value per case into 256
  // lines at a time.
  constexpr int staged = 8;
  auto stage = std::make_unique<std::array<CaseBuffer, staged>>();
  // All numbers of a case are staged, selected or not, because the slots of the targets count over
  // the whole file. Five numeric variables in double precision make 5 * 4 * 2 = 40 bytes.
  const std::size_t numericBytes =
      static_cast<std::size_t>(reader.header.numericCount) * static_cast<std::size_t>(4 * reader.header.precision);
  int inStage = 0;
  // Values are moved as integers of their own width and not as floating-point numbers, so the bits
  // of a NaN stored as data are not changed on the way.
  const std::uint64_t missingBits = std::bit_cast<std::uint64_t>(missingNumber);
  auto flush = [&] {
    // row has already been advanced past the staged cases. With row at 24 and eight cases staged,
    // first is 16 and a column of doubles is written from byte 8 * 16 = 128.
    const std::int64_t first = row - inStage;
    if (doubles && !masked && inStage == staged) {
      // The common case, without a branch per value.
      for (const NumericTarget& target : numeric) {
        std::uint64_t bits[staged];
        for (int k = 0; k < staged; ++k) {
          bool missing;
          const std::uint64_t value = doubleBitsAt((*stage)[k], target.slot, reversed, marker, missing);
          bits[k] = missing ? missingBits : value;
        }
        std::memcpy(target.values + 8 * first, bits, sizeof bits);
      }
      inStage = 0;
      return;
    }
    for (const NumericTarget& target : numeric) {
      // The general path: single precision, masked reads and a stage that is only partly full.
      // Only the first inStage buffers are looked at, since the others still hold cases from an
      // earlier round.
      for (int k = 0; k < inStage; ++k) {
        const std::int64_t at = first + k;
        if (doubles) {
          bool missing;
          std::uint64_t bits = doubleBitsAt((*stage)[k], target.slot, reversed, marker, missing);
          // With a mask the stored bits are kept as they are and the mask alone says that the
          // value is missing. Without one, NaN is the only sign left.
          if (missing && !masked) bits = missingBits;
          std::memcpy(target.values + 8 * at, &bits, 8);
          if (masked) target.mask[at] = missing;
        } else {
          // A single-precision file has no marker.
          std::uint32_t bits = singleBitsAt((*stage)[k], target.slot, reversed);
          std::memcpy(target.values + 4 * at, &bits, 4);
          if (masked) target.mask[at] = false;
        }
      }
    }
    inStage = 0;
  };
  // Runs once for each case, partly without the interpreter's lock. The numeric part therefore
  // touches raw memory only; Python objects are made in the text loop, which is empty whenever the
  // lock has been released.
  auto onCase = [&] {
    if (!numeric.empty()) {
      std::memcpy((*stage)[inStage].numericValues.data(), reader.buffer.numericValues.data(), numericBytes);
      ++inStage;
    }
    for (const TextTarget& target : text) {
      // One string is reused for all text values, so it has to be emptied first and does not
      // allocate afresh for every value.
      scratch.clear();
      decodeText(source.decoder,
                 reader.buffer.characterValues.data() + static_cast<std::size_t>(target.slot) * characterValueBytes,
                 characterValueBytes, scratch);
      PyObject* value = PyUnicode_DecodeUTF8(scratch.data(), static_cast<Py_ssize_t>(scratch.size()), "strict");
      if (!value) {
        // The Python error stays pending and is only noted here. The loop over slices stops on the
        // flag, and the error is raised after it.
        failedText = true;
        continue;
      }
      // The array was created with dtype object, so the element may already hold a reference,
      // which is dropped before the new one goes in. Py_XDECREF also accepts a null element.
      Py_XDECREF(target.values[row]);
      target.values[row] = value;
    }
    ++row;
    if (inStage == staged) flush();
  };
  // Cases are read in slices, with a look for Ctrl-C between two: a long
  // read stops with KeyboardInterrupt, as Python code would.
  constexpr std::int64_t slice = 1 << 16;  // a multiple of `staged`
  CaseLoopResult result;
  // With rows at 0 the loop is skipped, nothing is flushed and empty arrays are returned. For
  // 150,000 rows the slices are 65,536, 65,536 and 18,928 cases.
  for (std::int64_t done = 0; done < rows && !failedText;) {
    const std::int64_t want = std::min(slice, rows - done);
    if (text.empty()) {
      // Another thread may run Python code during this slice, which is why nextChunk guards the
      // source with its busy flag. The lock is held again at the end of the block, before signals
      // are checked.
      py::gil_scoped_release unlocked;
      result = readSomeCases(reader, want, onCase);
    } else {
      result = readSomeCases(reader, want, onCase);
    }
    done += result.casesWritten;
    // A short slice ends the loop before its error is raised, so the reasons can be told apart
    // below: failed text first, then an I/O code, then too few cases.
    if (result.ioResult || result.casesWritten < want) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  // Writes the cases left on the stage when the number of rows is no multiple of eight: for 20
  // rows, the last four.
  flush();
  if (failedText) throw py::error_already_set();
  if (result.ioResult) raiseHostError(errnoForDosCode(result.ioResult), source.path);
  // The cases were counted when the file was opened; fewer now means the
  // file was cut meanwhile.
  if (row != rows) raiseHostError(EIO, source.path);
  // Advanced only after every check above has passed. nextChunk relies on this to return to the
  // start of a block that failed.
  source.nextRow += rows;
  source.meta.replacedBytes = source.decoder.replacedBytes;

  py::dict data;
  py::object maskedArray = numpy.attr("ma").attr("MaskedArray");
  for (std::size_t k = 0; k < source.selected.size(); ++k) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(source.selected[k])];
    if (masked && v.kind == "numeric")
      data[py::str(v.name)] = maskedArray(arrays[k], "mask"_a = masks[k]);
    else
      data[py::str(v.name)] = arrays[k];
  }
  return data;
}

// The options are checked before openTable runs. The warning about replaced bytes comes after the
// read, so that it counts the text values as well as the header.
py::tuple readWhole(const py::object& path, const py::object& columns, const py::object& rowOffset,
                    const py::object& rowLimit, const py::object& encoding, const py::object& missing) {
  auto source = openTable(path, readOptions(columns, rowOffset, rowLimit, encoding, missing));
  py::dict data = readRows(*source, source->endRow - source->nextRow);
  warnReplaced(source->meta);
  return py::make_tuple(data, source->meta);
}

// A DataFrame over the arrays of a read, in file order. Plain numeric columns
// are the block they were read into, taken as it is (pandas keeps a 2-D
// block of one dtype without copying it); masked ones become pandas'
// nullable arrays over the same values.
py::object pandasFrame(const TableSource& source, const py::dict& data, const py::object& block, bool masked) {
  py::module_ pandas = py::module_::import("pandas");
  py::module_ numpy = py::module_::import("numpy");
  py::list numericNames;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    if (v.kind == "numeric") numericNames.append(py::str(v.name));
  }
  py::dict columns;
  if (masked) {
    // The dict was filled in file order and keeps it, so the frame's columns need no sorting here.
    // A masked array is split into its data and its mask, which is the pair FloatingArray is built
    // from; text arrays pass through unchanged.
    for (auto [name, values] : data) {
      if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray")))
        columns[name] = pandas.attr("arrays").attr("FloatingArray")(values.attr("data"),
                                                                    numpy.attr("ma").attr("getmaskarray")(values));
      else
        columns[name] = values;
    }
    return pandas.attr("DataFrame")(columns);
  }
  // The block has a row per column, so its transpose has a row per case, as a frame needs.
  // numericNames was gathered in the same order in which readRows filled the block; if either
  // order changed, values would appear under the wrong names.
  py::object result = pandas.attr("DataFrame")(block.attr("T"), "columns"_a = numericNames, "copy"_a = false);
  // Text columns are inserted at their final place from left to right, so everything before the
  // position is already complete. For id, city, age the frame starts as id, age; city goes in at
  // position 1 and gives id, city, age.
  int position = 0;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    if (v.kind != "numeric") result.attr("insert")(position, py::str(v.name), data[py::str(v.name)]);
    ++position;
  }
  return result;
}

py::tuple readPandas(const py::object& path, const py::object& columns, const py::object& rowOffset,
                     const py::object& rowLimit, const py::object& encoding, const py::object& missing) {
  auto source = openTable(path, readOptions(columns, rowOffset, rowLimit, encoding, missing));
  py::object block;
  py::dict data = readRows(*source, source->endRow - source->nextRow, &block);
  warnReplaced(source->meta);
  const bool masked = source->options.missing == Missing::mask;
  return py::make_tuple(pandasFrame(*source, data, block, masked), source->meta);
}

// The state behind iter_chunks. It owns the open file, which stays open as long as the iterator
// lives. warned notes that the closing warning has been given, so that further calls to next at
// the end do not repeat it.
struct ChunkIterator {
  std::unique_ptr<TableSource> source;
  std::int64_t chunkSize = 0;
  bool warned = false;
};

py::tuple nextChunk(ChunkIterator& chunks) {
  TableSource& source = *chunks.source;
  // The warning waits for the end, when the count covers every chunk. A caller who stops early
  // gets no warning, but each chunk's metadata carries the count up to that point.
  if (source.nextRow >= source.endRow) {
    if (!chunks.warned) warnReplaced(source.meta);
    chunks.warned = true;
    throw py::stop_iteration();
  }
  // Without the lock held during a read, a second thread can arrive here while the first is still
  // moving the file position. It is turned away and does not wait.
  if (source.busy) throw std::runtime_error("iter_chunks: another thread is reading a chunk of this file");
  if (source.lostPosition != 0)
    throw std::runtime_error("iter_chunks: the file's position was lost after a failed chunk (DOS error " +
                             std::to_string(source.lostPosition) + ")");
  // The last chunk may be shorter: 250 cases in chunks of 100 give 100, 100 and 50.
  const std::int64_t rows = std::min(chunks.chunkSize, source.endRow - source.nextRow);
  source.busy = true;
  // Clears the flag on every way out, exceptions included. Otherwise one failed chunk would make
  // all later calls report another thread.
  struct Done {
    bool& busy;
    ~Done() { busy = false; }
  } done{source.busy};
  py::dict data;
  try {
    data = readRows(source, rows);
  } catch (...) {
    // A chunk cut short (Ctrl-C, an I/O error) is read again whole by the
    // next call, not from where this one stopped.
    source.lostPosition = seekToCase(*source.reader, source.nextRow);
    throw;
  }
  // The metadata is copied into the tuple, so an earlier chunk's replaced_bytes does not change as
  // reading goes on.
  return py::make_tuple(data, source.meta);
}

// The bytes of one text value to write; None and NaN are blanks.
void textColumnBytes(TextEncoder& encoder, const std::string& column, std::int64_t row, py::handle value, bool truncate,
                     std::string& bytes) {
  // An empty result stands for a blank value: the caller fills the field with blanks before it
  // copies these bytes in. None and NaN can therefore return at once.
  bytes.clear();
  if (value.is_none()) return;
  if (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AsDouble(value.ptr()))) return;
  std::string problem;
  if (py::isinstance<py::str>(value)) {
    problem = encodeText(encoder, utf8Of(value, "column " + column + ", row " + std::to_string(row)), bytes);
  } else if (py::isinstance<py::bytes>(value)) {
    // Bytes are taken as already encoded and do not pass through the encoder; only their length is
    // checked below.
    bytes = value.cast<std::string>();
  } else {
    throw py::type_error("column " + column + ", row " + std::to_string(row) +
                         ": a character variable takes str, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  if (!problem.empty()) throw py::value_error("column " + column + ", row " + std::to_string(row) + ": " + problem);
  // The limit is on encoded bytes, not on characters: twelve times é fits in a code page with one
  // byte per character but takes 24 bytes in UTF-8.
  if (bytes.size() > static_cast<std::size_t>(characterValueBytes)) {
    if (!truncate)
      throw py::value_error("column " + column + ", row " + std::to_string(row) + ": the text is " +
                            std::to_string(bytes.size()) + " bytes long; a character value holds 12 (truncate=True " +
                            "cuts it)");
    // Eleven ASCII letters and an é make 13 bytes in UTF-8. The cut starts at 12, where the byte
    // is the second half of é, and moves back to 11, so the whole é is dropped. bytes[cut] exists
    // because the text is longer than the limit.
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
  // Stored contiguously, because writeTable reaches a value by adding its row to the first
  // address. For single precision columnOf makes the numbers float32, so the element width always
  // matches the file's precision.
  py::array values;  // float64 or object
  py::array mask;    // bool, when hasMask
  bool hasMask = false;
};

// Brings any kind of column to one of two shapes: numbers in the file's own width, or an array of
// objects for text. Masked arrays and pandas columns first give up their mask; everything else
// goes through asarray. The sole use of precision is to choose the number type and to check its
// range.
WriteColumn columnOf(const std::string& name, py::handle column, int precision) {
  py::module_ numpy = py::module_::import("numpy");
  WriteColumn out;
  out.name = name;
  py::object values = py::reinterpret_borrow<py::object>(column);
  py::object mask = py::none();
  if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray"))) {
    // getmaskarray returns a full array of booleans even when the masked array has no mask of its
    // own, so a mask entry exists for each row.
    mask = numpy.attr("ma").attr("getmaskarray")(values);
    values = values.attr("data");
  } else if (py::hasattr(values, "isna") && py::hasattr(values, "to_numpy")) {
    // A pandas Series or extension array: nullable columns keep their mask.
    py::object dtype = values.attr("dtype");
    std::string kind = py::str(dtype.attr("kind"));
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
      // The mask is taken before values is replaced by a plain array, which no longer knows what
      // was missing. In an ordinary float Series isna is also true for NaN, so such a NaN counts
      // as masked and is written as missing.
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
      // Python's bool is a kind of int and is left out on purpose of the test: [True, None] stays
      // an object column, as does [1.0, "a"].
      const bool number = (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr())) && !PyBool_Check(item.ptr());
      numbers = numbers || number;
      others = others || !number;
    }
    // [1, None, 2.5] becomes 1.0, NaN, 2.5 as a numeric column. A column that is empty or holds
    // only None has no number in it, so it stays a character column, written as blanks.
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
        // The context manager is entered by hand and left in the destructor, so NumPy's error
        // state is restored even if the conversion throws.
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
    // Fixed-width strings become objects as well: a unicode array gives str, a byte-string array
    // gives bytes, and textColumnBytes accepts both.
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
  // The bool test matters here too: precision=True would otherwise count as 1. A wrong type and a
  // number out of range raise different exceptions with the same words.
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) throw py::type_error(what);
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow || number < low || number > high) throw py::value_error(what);
  return static_cast<int>(number);
}

FileVariant formArgument(const py::object& form, const char* what) {
  if (!py::isinstance<py::str>(form)) throw py::type_error(std::string(what) + " must be \"pc\" or \"mac\"");
  const auto text = form.cast<std::string>();
  if (text == "pc") return FileVariant::pc;
  if (text == "mac") return FileVariant::mac;
  throw py::value_error(std::string(what) + " must be \"pc\" or \"mac\", not \"" + text + "\"");
}

// All columns, names, comments and options are checked and converted before the target is touched.
// What is left for the writing itself are the faults of single values: text that does not fit or
// encode, and missing numbers in single precision. Those raise out of fillCase.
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
    // A frame is recognized by its attributes, so pandas need not be imported for a dict. Columns
    // are fetched by position and not by name, because a frame may use the same name twice and a
    // lookup by name would then return both.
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
  // The first column sets the length that all others must have. This check protects fillCase,
  // which indexes every column by row without looking at its size. With no columns at all the file
  // has zero cases.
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
  // A single str would pass as an iterable and turn each of its letters into a comment.
  if (py::isinstance<py::str>(comments)) throw py::type_error("comments must be a list of str");
  for (py::handle comment : comments) {
    if (!py::isinstance<py::str>(comment)) throw py::type_error("comments must be a list of str");
    commentTexts.push_back(utf8Of(comment, "comment " + std::to_string(commentTexts.size() + 1)));
  }
  if (std::string problem = setComments(header, encoder, commentTexts); !problem.empty())
    throw py::value_error(problem);
  std::vector<std::string> names;
  std::vector<bool> character;
  // names and character run in parallel, one entry per column in the order of the data.
  // setVariables derives the layout of a case from them, and fillCase has to follow that same
  // order.
  for (const auto& column : columns) {
    names.push_back(column.name);
    character.push_back(column.character);
  }
  if (std::string problem = setVariables(header, encoder, names, character); !problem.empty())
    throw py::value_error(problem);

  // Value pointers, numeric columns in case order.
  struct NumericSource {
    // Borrowed pointers into the arrays that columns holds. They stay valid because columns is not
    // changed after this point and lives until the write is done.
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
  // Fills the buffer for one row: the i-th numeric column goes into numeric slot i, the c-th
  // character column into character slot c. That is the same numbering by kind that metadataOf
  // gives as slot when a file is read.
  auto fillCase = [&](std::int64_t row, CaseBuffer& buffer) {
    // A long write stops at Ctrl-C; the temporary file goes with it.
    if (row % (1 << 16) == (1 << 16) - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      const NumericSource& source = numeric[i];
      // A null mask pointer means the column came without a mask, and then NaN is looked at
      // instead. With a mask, an unmasked NaN is stored as data.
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
      // The field is blanked in full first, so "abc" is stored as three letters and nine blanks
      // and nothing of the previous case remains. textColumnBytes has made sure that at most 12
      // bytes are copied over it.
      std::memset(to, ' ', characterValueBytes);
      std::memcpy(to, bytes.data(), bytes.size());
    }
    return true;
  };
  publishOrRaise(target, overwrite, [&](Dos& dos, const std::string& dosName) {
    return writeSystemFile(dos, variant, dosName, header, rows, fillCase);
  });
}

std::int64_t convertFile(const py::object& sourcePath, const py::object& destinationPath, const py::object& to,
                         bool overwrite) {
  const std::string source = pathText(sourcePath);
  std::string destination = pathText(destinationPath);
  FileVariant form;
  {
    // The reader lives only inside this block, since nothing but the form is needed from it; its
    // file is closed before the translation opens the source again.
    auto reader = openOrRaise(source);
    form = reader->form;
  }
  const FileVariant target =
      to.is_none() ? (form == FileVariant::pc ? FileVariant::mac : FileVariant::pc) : formArgument(to, "to");
  if (target == form)
    raiseAbout(PyExc_ValueError, source,
               std::string(" is already in ") + (form == FileVariant::pc ? "PC" : "Macintosh") + " form");
  // A destination that is a directory becomes a file name inside it. The comparison with the
  // source has to come after this step: the directory itself is not the source, but the name
  // inside it may be.
  destination = destinationFor(source, destination);
  if (sameFile(source, destination))
    raiseAbout(PyExc_ValueError, destination, ": the output would be the source itself");
  const std::string sourceHost = realPathOf(source);
  // Declared outside the callback so that the failed step is still known afterwards. publishFile
  // itself passes on no more than one code, which would not tell whether the source or the
  // destination failed.
  FileTranslation translation;
  PublishResult published = publishFile(destination, overwrite, [&](Dos& dos, const std::string& dosName) {
    auto sourceDos = dosPathOfHost(dos, sourceHost);
    if (!sourceDos) return dosFileNotFound;
    // Only the translation runs without the lock. The guard ends with the callback, so publishFile
    // continues with the lock held, as it was called.
    py::gil_scoped_release unlocked;
    translation = translateFile(dos, form, *sourceDos, dosName);
    if (translation.failedStep == TranslationStep::none) return 0;
    // A failed step may come without an I/O code. It must still not return 0, which would mean
    // success, so a read error stands in for it.
    return translation.ioResult ? translation.ioResult : dosReadError;
  });
  if (published.hostError) raiseHostError(published.hostError, published.path);
  // The step decides which file the error names: trouble in opening or measuring concerns the
  // source, an incomplete header makes the source invalid, and any other failed step is reported
  // against the destination.
  switch (translation.failedStep) {
    case TranslationStep::none:
      break;
    case TranslationStep::readHeader:
      raiseInvalid(source, "the header no longer reads completely");
    case TranslationStep::openSource:
    case TranslationStep::measureSource:
    case TranslationStep::reopenSource:
      raiseHostError(errnoForDosCode(translation.ioResult), source);
    default:
      raiseHostError(errnoForDosCode(translation.ioResult), destination);
  }
  // Not an error: the output is already in place with its whole cases. If warnings are set to
  // raise, the caller gets the exception although the file exists.
  if (translation.sourceEnded)
    warnAbout(PyExc_RuntimeWarning, source,
              ": ends inside a case; the " + std::to_string(translation.casesWritten) +
                  " whole cases before it were written");
  return translation.casesWritten;
}

std::string metadataRepr(const Metadata& meta) {
  return "<vortab.Metadata " + meta.form + " form, precision " + std::to_string(meta.precision) + ", " +
         std::to_string(meta.variables.size()) + " variables, " + std::to_string(meta.caseCount) + " cases>";
}

}  // namespace

}  // namespace tramo

using namespace tramo;

PYBIND11_MODULE(vortab, m) {
  m.doc() =
      "Read and write the system files of the VORTAB statistics package (PC and Macintosh form)\n"
      "straight into NumPy arrays and pandas DataFrames.\n\n"
      "    data, meta = vortab.read(\"survey.vtb\")\n"
      "    frame, meta = vortab.read_pandas(\"survey.vtb\", missing=\"mask\")\n";
  m.attr("__version__") = TRAMO_VERSION;

  // The type derives from ValueError, so code that catches ValueError catches this too. The call
  // returns a new reference, which the static pointer keeps; the module attribute below holds a
  // second one of its own.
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

  // The path attribute is bound to the Python string. Binding the raw std::string would make
  // pybind11 decode it as UTF-8 and fail for some host names.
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

  // __iter__ gives back the object itself, so a second loop over the same iterator continues where
  // the first stopped and does not start again.
  py::class_<ChunkIterator>(m, "ChunkIterator", "Blocks of cases from iter_chunks.")
      .def("__iter__", [](ChunkIterator& chunks) -> ChunkIterator& { return chunks; })
      .def("__next__", &nextChunk);

  // The options are received as plain objects, so that readOptions can check them and word the
  // errors; with typed parameters pybind11 would answer a wrong type with its general signature
  // message.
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
  m.def(
      "read_metadata",
      [](const py::object& path, const py::object& encoding) {
        // Checked before the path is opened, as readOptions does for the other functions. The
        // decoder then sees only the header, so the count of replaced bytes excludes the text
        // values.
        if (!encoding.is_none() && !py::isinstance<py::str>(encoding))
          throw py::type_error("encoding must be a str or None");
        const std::string text = pathText(path);
        auto reader = openOrRaise(text);
        TextDecoder decoder;
        openDecoderOrRaise(decoder, encoding.is_none() ? std::nullopt : std::optional(encoding.cast<std::string>()),
                           reader->form);
        Metadata meta = metadataOf(text, *reader, decoder);
        warnReplaced(meta);
        return meta;
      },
      "path"_a, py::kw_only(), "encoding"_a = py::none(),
      "The header of a system file and its size in cases, without reading the cases.");
  m.def(
      "iter_chunks",
      [](const py::object& path, const py::object& chunkSize, const py::object& columns, const py::object& rowOffset,
         const py::object& rowLimit, const py::object& encoding, const py::object& missing) {
        if (!py::isinstance<py::int_>(chunkSize) || py::isinstance<py::bool_>(chunkSize))
          throw py::type_error("chunk_size must be an int");
        const auto size = countOf(chunkSize, "chunk_size");
        // A size of 0 would never end: every chunk would be empty and nextRow would stay where it
        // is. A size beyond 64 bits has become the maximum in countOf and gives one chunk with
        // everything.
        if (size < 1) throw py::value_error("chunk_size must be at least 1");
        ChunkIterator chunks;
        // The file is opened here and not at the first next(), so a bad path, column or encoding
        // is reported by the call to iter_chunks itself.
        chunks.source = openTable(path, readOptions(columns, rowOffset, rowLimit, encoding, missing));
        chunks.chunkSize = size;
        return chunks;
      },
      "path"_a, "chunk_size"_a = 100'000, py::kw_only(), "columns"_a = py::none(), "row_offset"_a = 0,
      "row_limit"_a = py::none(), "encoding"_a = py::none(), "missing"_a = "nan",
      "Yield (data, meta) for blocks of at most chunk_size cases, in constant memory; the other\n"
      "arguments as for read.");
  // form has no default and must be named by the caller, while precision falls back to 2, the
  // width that has a marker for missing values.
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
}
