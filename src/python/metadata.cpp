// The metadata of a system file: its header and its size in cases, as
// read_metadata and every read give them.
#include <stdexcept>
#include <utility>

#include "format/names.h"
#include "python/vortab_internal.h"

namespace tramo::python {

// Builds the Metadata object of a system file and carries it to and from Python state tuples. A
// read opens the file, opens a decoder for the encoding asked for or else the default of the
// file's form, decodes the header through it, and then checks that the file did not change
// meanwhile. The decoder therefore needs an opened reader first, since only that knows the form.
// The state functions work in pairs that must agree on the order and number of fields, and
// equality compares the same fields that the state holds.
void openDecoderOrRaise(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form) {
  const std::string name = encoding ? *encoding : std::string(defaultEncoding(form));
  if (name == rawEncoding) throw py::value_error("encoding 'raw' is not offered here: text values are str");
  if (std::string problem = openDecoder(decoder, name); !problem.empty()) throw py::value_error(problem);
}

// Opens a file for reading, raising the module's errors.
std::unique_ptr<SystemFileReader> openOrRaise(const std::string& path, std::optional<FileVariant> form,
                                              bool headerOnly) {
  auto reader = std::make_unique<SystemFileReader>();
  ReaderProblem problem;
  {
    // The lock is released only for the opening and is back at the end of this block, because the
    // raising below creates Python objects.
    py::gil_scoped_release unlocked;
    problem = headerOnly ? openSystemFileHeader(*reader, path, form) : openSystemFile(*reader, path, form);
  }
  // Tested before the general invalid case, which would raise the same reason without saying how
  // to settle it.
  if (problem.invalid == validInBothReason) raiseInvalid(path, problem.invalid + "; give form=\"pc\" or form=\"mac\"");
  if (problem.hostError) raiseHostError(problem.hostError, path);
  if (!problem.invalid.empty()) raiseInvalid(path, problem.invalid);
  return reader;
}

Metadata metadataOf(const std::string& path, SystemFileReader& reader, TextDecoder& decoder) {
  const SystemFileHeader& h = reader.header;
  Metadata meta;
  meta.path = path;
  meta.shownPath = shownPath(path);
  meta.form = reader.form == FileVariant::pc ? "pc" : "mac";
  meta.precision = h.precision;
  meta.opening = {h.openingCode, h.openingValue2, h.openingValue3};
  meta.typeCode = h.typeCode;
  meta.comments = headerComments(decoder, h);
  // The loop takes the decoded entries by reference so that their names can be moved out instead
  // of copied.
  for (HeaderVariable& decoded : headerVariables(decoder, h)) {
    Variable variable;
    variable.name = std::move(decoded.name);
    variable.storedName = std::move(decoded.storedName);
    variable.kind = decoded.character ? "character" : "numeric";
    variable.index = decoded.index;
    variable.slot = decoded.slot;
    meta.variables.push_back(std::move(variable));
  }
  meta.caseCount = reader.caseCount;
  meta.trailingBytes = reader.trailingBytes;
  meta.encoding = decoder.encoding;
  // Read after the comments and variables have gone through the decoder, so that bytes replaced in
  // either can be counted.
  meta.replacedBytes = decoder.replacedBytes;
  return meta;
}

// Can raise instead of returning, when the warning filters turn the warning into an error.
void warnReplaced(const Metadata& meta) {
  if (meta.replacedBytes > 0)
    warnAbout(PyExc_UnicodeWarning, meta.path,
              ": " + std::to_string(meta.replacedBytes) + " bytes do not decode as " + meta.encoding +
                  " and were replaced with U+FFFD");
}

std::string metadataRepr(const Metadata& meta) {
  return "<vortab.Metadata " + meta.form + " form, precision " + std::to_string(meta.precision) + ", " +
         std::to_string(meta.variables.size()) + " variables, " + std::to_string(meta.caseCount) + " cases>";
}

// The order here is the one variableOfState reads by position; a field added or moved must change
// in both, along with the size checked there.
py::tuple variableState(const Variable& variable) {
  return py::make_tuple(variable.name, variable.storedName, variable.kind, variable.index, variable.slot);
}

Variable variableOfState(const py::tuple& state) {
  if (state.size() != 5) throw std::runtime_error("vortab.Variable: not a state this version wrote");
  return Variable{state[0].cast<std::string>(), state[1].cast<std::string>(), state[2].cast<std::string>(),
                  state[3].cast<int>(), state[4].cast<int>()};
}

// The path goes as the host's bytes, so that a name that is no UTF-8 comes
// back the same.
py::tuple metadataState(const Metadata& meta) {
  py::list variables;
  for (const auto& v : meta.variables) variables.append(variableState(v));
  return py::make_tuple(py::bytes(meta.path), meta.form, meta.precision, meta.opening, meta.typeCode, meta.comments,
                        variables, meta.caseCount, meta.trailingBytes, meta.encoding, meta.replacedBytes);
}

Metadata metadataOfState(const py::tuple& state) {
  // The size is checked before any element is read, so a tuple of another length fails with this
  // message and not at some later index or cast.
  if (state.size() != 11) throw std::runtime_error("vortab.Metadata: not a state this version wrote");
  Metadata meta;
  meta.path = state[0].cast<std::string>();
  // Not part of the state: it is made again from the path's bytes, which are the first element.
  meta.shownPath = shownPath(meta.path);
  meta.form = state[1].cast<std::string>();
  meta.precision = state[2].cast<int>();
  meta.opening = state[3].cast<std::vector<int>>();
  meta.typeCode = state[4].cast<int>();
  meta.comments = state[5].cast<std::vector<std::string>>();
  for (py::handle v : state[6].cast<py::list>()) meta.variables.push_back(variableOfState(v.cast<py::tuple>()));
  meta.caseCount = state[7].cast<std::int64_t>();
  meta.trailingBytes = state[8].cast<std::int64_t>();
  meta.encoding = state[9].cast<std::string>();
  meta.replacedBytes = state[10].cast<std::int64_t>();
  return meta;
}

bool sameVariable(const Variable& a, const Variable& b) {
  return a.name == b.name && a.storedName == b.storedName && a.kind == b.kind && a.index == b.index && a.slot == b.slot;
}

bool sameMetadata(const Metadata& a, const Metadata& b) {
  // Equal counts are settled first, which keeps the index into b's variables in range below.
  // Variables are compared by position, so the same ones in another order are not equal.
  if (a.variables.size() != b.variables.size()) return false;
  for (std::size_t i = 0; i < a.variables.size(); ++i)
    if (!sameVariable(a.variables[i], b.variables[i])) return false;
  // The shown path is left out because it follows from the path. The path itself counts: the same
  // contents read from two places compare unequal.
  return a.path == b.path && a.form == b.form && a.precision == b.precision && a.opening == b.opening &&
         a.typeCode == b.typeCode && a.comments == b.comments && a.caseCount == b.caseCount &&
         a.trailingBytes == b.trailingBytes && a.encoding == b.encoding && a.replacedBytes == b.replacedBytes;
}

// A non-null `opened` does two things: it has only the header opened, and it receives the reader,
// as read_dask's planning needs for the file's fingerprint. It is set only on success; after an
// exception the caller's pointer is as it was.
Metadata readMetadata(const py::object& path, const py::object& encoding, const py::object& form,
                      std::unique_ptr<SystemFileReader>* opened) {
  // Refused before the file is touched, so a wrong type is reported even when the path is bad too.
  if (!encoding.is_none() && !py::isinstance<py::str>(encoding)) throw py::type_error("encoding must be a str or None");
  const std::string text = pathText(path);
  auto reader = openOrRaise(text, readFormArgument(form), opened != nullptr);
  TextDecoder decoder;
  openDecoderOrRaise(decoder, encoding.is_none() ? std::nullopt : std::optional(encoding.cast<std::string>()),
                     reader->form);
  Metadata meta = metadataOf(text, *reader, decoder);
  // Comes before the warning, so that a file changed during the read raises and does not first
  // warn about text that may be a mixture.
  raiseIfChanged(*reader, text);
  warnReplaced(meta);
  // The reader is handed over last, after its final use here; without `opened` it is destroyed on
  // return.
  if (opened) *opened = std::move(reader);
  return meta;
}

}  // namespace tramo::python
