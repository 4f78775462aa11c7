// The metadata of a system file: its header and its size in cases, as
// read_metadata and every read give them.
#include "format/names.h"
#include "python/vortab_internal.h"

namespace tramo::python {

void openDecoderOrRaise(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form) {
  const std::string name = encoding ? *encoding : std::string(defaultEncoding(form));
  if (name == rawEncoding) throw py::value_error("encoding 'raw' is not offered here: text values are str");
  if (std::string problem = openDecoder(decoder, name); !problem.empty()) throw py::value_error(problem);
}

// Opens a file for reading, raising the module's errors.
std::unique_ptr<SystemFileReader> openOrRaise(const std::string& path) {
  auto reader = std::make_unique<SystemFileReader>();
  ReaderProblem problem;
  {
    py::gil_scoped_release unlocked;
    problem = openSystemFile(*reader, path);
  }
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
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    meta.comments.push_back(decodeText(decoder, h.commentRecords[static_cast<std::size_t>(j)].data(),
                                       static_cast<std::size_t>(commentRecordBytes)));
  std::vector<std::string> names = cleanNames(decoder, h);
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
  meta.replacedBytes = decoder.replacedBytes;
  return meta;
}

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

Metadata readMetadata(const py::object& path, const py::object& encoding) {
  if (!encoding.is_none() && !py::isinstance<py::str>(encoding)) throw py::type_error("encoding must be a str or None");
  const std::string text = pathText(path);
  auto reader = openOrRaise(text);
  TextDecoder decoder;
  openDecoderOrRaise(decoder, encoding.is_none() ? std::nullopt : std::optional(encoding.cast<std::string>()),
                     reader->form);
  Metadata meta = metadataOf(text, *reader, decoder);
  raiseIfChanged(*reader, text);
  warnReplaced(meta);
  return meta;
}

}  // namespace tramo::python
