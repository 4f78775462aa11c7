// The metadata of a system file: its header and its size in cases, as
// read_vtb_metadata and every read give them.
#include "format/names.h"
#include "vortab_r.h"

namespace tramo::r {

// The result is never null: both stops throw, and the unique_ptr then frees the reader as the
// exception unwinds.
std::unique_ptr<SystemFileReader> openOrStop(const std::string& path, std::optional<FileVariant> form) {
  auto reader = std::make_unique<SystemFileReader>();
  ReaderProblem problem = openSystemFile(*reader, path, form);
  // A host error is looked at first, so it wins if both fields are set.
  if (problem.hostError) stopHost(problem.hostError, path);
  if (!problem.invalid.empty()) stopInvalid(path, problem.invalid);
  return reader;
}

// Call this once the file is open: with encoding NULL the name comes from form, which callers take
// from the opened reader.
void openDecoderOrStop(TextDecoder& decoder, SEXP encoding, FileVariant form) {
  std::string name(defaultEncoding(form));
  if (!Rf_isNull(encoding)) {
    if (TYPEOF(encoding) != STRSXP || Rf_xlength(encoding) != 1 || STRING_ELT(encoding, 0) == NA_STRING)
      stopUsage("encoding must be NULL or one encoding name");
    name = CHAR(STRING_ELT(encoding, 0));
  }
  if (name == rawEncoding) stopUsage("encoding \"raw\" is not offered here: text values are character strings");
  // An empty string from openDecoder means success; other text becomes the usage error's message.
  if (std::string problem = openDecoder(decoder, name); !problem.empty()) stopUsage(problem);
}

// Needs a decoder already opened by openDecoderOrStop, since comments and variables are both read
// through it.
Metadata metadataOf(SystemFileReader& reader, TextDecoder& decoder) {
  const SystemFileHeader& h = reader.header;
  Metadata meta;
  meta.form = reader.form == FileVariant::pc ? "pc" : "mac";
  meta.comments = headerComments(decoder, h);
  meta.variables = headerVariables(decoder, h);
  meta.encoding = decoder.encoding;
  return meta;
}

}  // namespace tramo::r
