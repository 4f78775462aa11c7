// write_vtb and convert_vtb: a data frame written as a system file, and a
// system file translated into the other form, each published whole or not
// at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "format/file_writer.h"
#include "format/read_back.h"
#include "format/translate_file.h"
#include "format/values.h"
#include "platform/publication/path_publication.h"
#include "vortab_r.h"

namespace tramo::r {

namespace {

// Every file the package writes appears through here: a temporary file in
// the target's directory, synced, then named, with the directory synced.
// `sourceMode`: the permission bits of the file it comes from (none for a
// data frame).
void publishOrStop(const std::string& target, bool overwrite, const mode_t* sourceMode,
                   const std::function<int(Dos&, const std::string&)>& write) {
  PublishResult result = publishFile(target, overwrite, sourceMode, write);
  if (!result.words.empty()) stopHost(result.hostError, result.path, result.words);
  if (result.hostError) stopHost(result.hostError, result.path);
  // -1: the writer stopped itself, and says why after.
  if (result.writeCode > 0) stopHost(errnoForDosCode(result.writeCode), result.path);
}

std::string shownNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One column of the data to write.
struct WriteColumn {
  std::string name;
  SEXP values;
  bool character = false;
  bool integers = false;
};

// Where a refused value stands; rows count from 1, as R shows them.
std::string at(const WriteColumn& column, std::int64_t row) {
  return "column " + column.name + ", row " + std::to_string(row + 1) + ": ";
}

}  // namespace

SEXP writeFrame(SEXP data, SEXP file, SEXP formValue, SEXP precisionValue, SEXP commentValues, SEXP overwriteValue) {
  const std::string target = pathArgument(file, "file");
  const std::optional<FileVariant> maybeForm = formArgument(formValue, "form");
  if (!maybeForm) stopUsage("form must be \"pc\" or \"mac\"");
  const FileVariant form = *maybeForm;
  const int precision = Rf_asInteger(precisionValue);
  if (precision != 1 && precision != 2) stopUsage("precision must be 1 or 2");
  const bool overwrite = Rf_asLogical(overwriteValue) == TRUE;
  if (TYPEOF(data) != VECSXP) stopUsage("data must be a data frame");
  if (!Rf_isNull(commentValues) && TYPEOF(commentValues) != STRSXP) stopUsage("comments must be a character vector");

  SEXP columnNames = Rf_getAttrib(data, R_NamesSymbol);
  const R_xlen_t columnCount = Rf_xlength(data);
  std::vector<WriteColumn> columns;
  std::int64_t rows = -1;
  for (R_xlen_t k = 0; k < columnCount; ++k) {
    WriteColumn column;
    if (Rf_isNull(columnNames) || STRING_ELT(columnNames, k) == NA_STRING)
      stopUsage("column " + std::to_string(k + 1) + " has no name");
    column.name = utf8Of(STRING_ELT(columnNames, k));
    column.values = VECTOR_ELT(data, k);
    const SEXP values = column.values;
    if (Rf_isFactor(values))
      stopUsage("column " + column.name + " is a factor; write as.character() of it or its codes");
    if (TYPEOF(values) == REALSXP && !Rf_isObject(values)) {
    } else if (TYPEOF(values) == INTSXP && !Rf_isObject(values)) {
      column.integers = true;
    } else if (TYPEOF(values) == STRSXP) {
      column.character = true;
    } else {
      Rcpp::CharacterVector kind = Rcpp::Function("class")(values);
      stopUsage("column " + column.name + " is of class " + Rcpp::as<std::string>(kind[0]) +
                "; numbers (double, integer) and character can be written");
    }
    const std::int64_t length = Rf_xlength(values);
    if (rows >= 0 && length != rows)
      stopUsage("column " + column.name + " has " + std::to_string(length) + " values, column " + columns[0].name +
                " " + std::to_string(rows));
    rows = length;
    columns.push_back(column);
  }
  if (rows < 0) rows = 0;

  TextEncoder encoder;
  if (std::string problem = openEncoder(encoder, defaultEncoding(form)); !problem.empty()) stopUsage(problem);
  TextDecoder decoder;
  if (std::string problem = openDecoder(decoder, defaultEncoding(form)); !problem.empty()) stopUsage(problem);

  SystemFileHeader header;
  header.precision = precision;
  header.typeCode = 1;
  std::vector<std::string> commentTexts;
  for (R_xlen_t j = 0; j < Rf_xlength(commentValues); ++j) {
    if (STRING_ELT(commentValues, j) == NA_STRING) stopUsage("comments hold NA");
    commentTexts.push_back(utf8Of(STRING_ELT(commentValues, j)));
  }
  if (std::string problem = setComments(header, encoder, commentTexts); !problem.empty()) stopUsage(problem);
  std::vector<std::string> names;
  std::vector<bool> character;
  for (const auto& column : columns) {
    names.push_back(column.name);
    character.push_back(column.character);
  }
  if (std::string problem = setVariables(header, encoder, names, character); !problem.empty()) stopUsage(problem);

  std::vector<const WriteColumn*> numeric, text;
  for (const auto& column : columns) (column.character ? text : numeric).push_back(&column);
  std::string refusal;
  std::string bytes, back;
  bool interrupted = false;
  auto fillCase = [&](std::int64_t row, CaseBuffer& buffer) {
    if (row % 4096 == 4095 && interruptPending()) {
      interrupted = true;
      return false;
    }
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      const WriteColumn& column = *numeric[i];
      const int slot = static_cast<int>(i);
      bool missing;
      double value;
      if (column.integers) {
        const int number = INTEGER(column.values)[row];
        missing = number == NA_INTEGER;
        value = number;
      } else {
        value = REAL(column.values)[row];
        missing = R_IsNA(value);
      }
      if (missing) {
        if (precision == 1) {
          refusal = at(column, row) + "NA cannot be written in single precision, which has no missing-value marker";
          return false;
        }
        storeMissing(buffer, slot, form);
        continue;
      }
      // The rule every writer refuses values by.
      if (const char* why = column.integers ? integerReadBackProblem(INTEGER(column.values)[row], form, precision)
                                            : doubleReadBackProblem(value, form, precision)) {
        refusal = at(column, row) + shownNumber(value) + ": " + why;
        return false;
      }
      if (precision == 2)
        storeDoubleBits(buffer, slot, form, std::bit_cast<std::uint64_t>(value));
      else
        storeSingleBits(buffer, slot, form, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    }
    for (std::size_t c = 0; c < text.size(); ++c) {
      const WriteColumn& column = *text[c];
      const SEXP element = STRING_ELT(column.values, row);
      if (element == NA_STRING) {
        refusal = at(column, row) + "NA cannot be written in a character variable (it would read back as \"\")";
        return false;
      }
      const std::string given = utf8Of(element);
      if (const char* why = textReadBackProblem(given)) {
        refusal = at(column, row) + why;
        return false;
      }
      bytes.clear();
      if (std::string problem = encodeText(encoder, given, bytes); !problem.empty()) {
        refusal = at(column, row) + problem;
        return false;
      }
      if (bytes.size() > static_cast<std::size_t>(characterValueBytes)) {
        refusal =
            at(column, row) + "the text is " + std::to_string(bytes.size()) + " bytes long; a character value holds 12";
        return false;
      }
      std::uint8_t* to = buffer.characterValues.data() + c * characterValueBytes;
      std::memset(to, ' ', characterValueBytes);
      std::memcpy(to, bytes.data(), bytes.size());
      // What a reader will make of it, by the readers' own decoding rule:
      // trailing blanks, too, would not come back.
      back.clear();
      decodeText(decoder, to, characterValueBytes, back);
      if (back != given) {
        refusal = at(column, row) + "\"" + given + "\" would read back as \"" + back + "\"";
        return false;
      }
    }
    return true;
  };
  publishOrStop(target, overwrite, nullptr, [&](Dos& dos, const std::string& dosName) {
    return writeSystemFile(dos, form, dosName, header, rows, fillCase);
  });
  if (interrupted) stopInterrupted();
  if (!refusal.empty()) stopUsage(refusal);
  return R_NilValue;
}

// The file a translation writes into `directory`, with the source's name;
// returns its path.
SEXP convertFile(SEXP file, SEXP directoryValue, SEXP overwriteValue) {
  const std::string source = pathArgument(file, "file");
  const std::string directory = pathArgument(directoryValue, "dir");
  const bool overwrite = Rf_asLogical(overwriteValue) == TRUE;
  // Kept open: the translation reads the file judged, through its
  // descriptor, and its measure tells a change made meanwhile.
  auto reader = openOrStop(source, std::nullopt);
  const FileVariant form = reader->form;
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) stopHost(error ? error.value() : ENOTDIR, directory);
  const std::string destination =
      (std::filesystem::path(directory) / std::filesystem::path(source).filename()).string();
  if (sameFile(source, destination)) stopUsage(destination + ": the output would be the source itself");
  // The output takes the source's permission bits, as vtbtool's does.
  struct stat sourceStatus {};
  if (::fstat(reader->hostFd, &sourceStatus) != 0) stopHost(errno, source);
  const mode_t sourceMode = sourceStatus.st_mode;
  std::string sourceHost = "/proc/self/fd/" + std::to_string(reader->hostFd);
  if (::access(sourceHost.c_str(), F_OK) != 0) {
    char* resolved = ::realpath(source.c_str(), nullptr);
    if (!resolved) stopHost(errno, source);
    sourceHost = resolved;
    std::free(resolved);
  }

  FileTranslation translation;
  bool interrupted = false;
  bool changed = false;
  auto work = std::make_unique<TranslationWork>();
  TranslationHooks hooks;
  std::int64_t lookedAt = 0;
  hooks.afterCases = [&](std::int64_t caseNumber, std::int64_t) {
    if (caseNumber - lookedAt < 4096) return AfterCase::keepGoing;
    lookedAt = caseNumber;
    if (!interruptPending()) return AfterCase::keepGoing;
    interrupted = true;
    return AfterCase::stopSession;
  };
  publishOrStop(destination, overwrite, &sourceMode, [&](Dos& dos, const std::string& dosName) {
    auto sourceDos = dosPathOfHost(dos, sourceHost);
    if (!sourceDos) return dosFileNotFound;
    translation = translateWholeFile(dos, form, *sourceDos, dosName, *work, hooks);
    if (interrupted) return -1;
    if (translation.failedStep != TranslationStep::none)
      return translation.ioResult ? translation.ioResult : dosReadError;
    // A source another program changed meanwhile is not published.
    if (int same = sourceStillSame(*reader)) {
      changed = same == sourceChanged;
      return changed ? -1 : dosReadError;
    }
    return 0;
  });
  if (interrupted) stopInterrupted();
  if (changed) stopInvalid(source, "changed while it was read");
  switch (translation.failedStep) {
    case TranslationStep::none:
      break;
    case TranslationStep::readHeader:
      stopInvalid(source, "the header no longer reads completely");
    case TranslationStep::openSource:
    case TranslationStep::measureSource:
    case TranslationStep::reopenSource:
      stopHost(errnoForDosCode(translation.ioResult), source);
    default:
      stopHost(errnoForDosCode(translation.ioResult), destination);
  }
  Rcpp::CharacterVector out = Rcpp::CharacterVector::create(Rcpp::String(destination, CE_NATIVE));
  out.attr("cases") = static_cast<double>(translation.casesWritten);
  out.attr("source_ended") = translation.sourceEnded;
  out.attr("became_missing") = Rcpp::String(becameMissingNotice(form, translation.becameMissing), CE_UTF8);
  return out;
}

}  // namespace tramo::r
