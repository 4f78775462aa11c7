// write_vtb: a data frame written as a system file, published whole or not
// at all. What the frame carries from read_vtb (its columns' stored names,
// the type code and opening values) is written back as it was read.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "format/file_writer.h"
#include "format/read_back.h"
#include "format/values.h"
#include "platform/publication/path_publication.h"
#include "write_text.h"

namespace tramo::r {

// Turns the result of publishFile into an R error, the most specific first: its own words, then an
// existing target, then another host error, then a positive code from the writer mapped to an
// errno. A negative code returns normally, so a caller whose writer can stop itself has to look at
// its own state afterwards, as writeFrame does with interrupted and refusal.
void publishOrStop(const std::string& target, bool overwrite, const SourceAccess* source,
                   const std::function<int(Dos&, const std::string&)>& write) {
  PublishResult result = publishFile(target, overwrite, source, write);
  if (!result.words.empty()) stopHost(result.hostError, result.path, result.words);
  if (result.hostError == EEXIST) stopHost(EEXIST, result.path, "exists; pass overwrite = TRUE to replace it");
  if (result.hostError) stopHost(result.hostError, result.path);
  // -1: the writer stopped itself, and says why after.
  if (result.writeCode > 0) stopHost(errnoForDosCode(result.writeCode), result.path);
}

namespace {

// Seventeen significant digits tell any two doubles apart, so 0.1 shows as 0.10000000000000001.
// The longest such text, like -1.7976931348623157e+308, has 24 characters and fits the buffer.
std::string shownNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One column of the data to write.
struct WriteColumn {
  std::string name;
  std::string storedName;  // as read_vtb gave it, UTF-8; empty when it has none
  // Borrowed: the data frame keeps the vector from being collected, so a WriteColumn must not
  // outlive it.
  SEXP values;
  // At most one of the two flags is set; with neither, the values are doubles.
  bool character = false;
  bool integers = false;
};

// Where a refused value stands; rows count from 1, as R shows them.
std::string at(const WriteColumn& column, std::int64_t row) {
  return "column " + column.name + ", row " + std::to_string(row + 1) + ": ";
}

// Collects the columns in frame order and stops at the first that cannot be written. Names come
// out in UTF-8; the values are not copied.
std::vector<WriteColumn> columnsOf(SEXP data) {
  SEXP columnNames = Rf_getAttrib(data, R_NamesSymbol);
  SEXP storedSymbol = Rf_install("stored_name");
  std::vector<WriteColumn> columns;
  for (R_xlen_t k = 0; k < Rf_xlength(data); ++k) {
    WriteColumn column;
    if (Rf_isNull(columnNames) || STRING_ELT(columnNames, k) == NA_STRING)
      stopUsage("column " + std::to_string(k + 1) + " has no name");
    column.name = utf8Of(STRING_ELT(columnNames, k));
    column.values = VECTOR_ELT(data, k);
    const SEXP values = column.values;
    // A factor is an integer vector with a class, so the tests below would refuse it anyway;
    // testing it first gives advice that fits.
    if (Rf_isFactor(values))
      stopUsage("column " + column.name + " is a factor; write as.character() of it or its codes");
    // Plain doubles need no flag. A class on a numeric vector, as Date puts on doubles, leads to
    // the refusal below, while a class on a character vector is let through.
    if (TYPEOF(values) == REALSXP && !Rf_isObject(values)) {
    } else if (TYPEOF(values) == INTSXP && !Rf_isObject(values)) {
      column.integers = true;
    } else if (TYPEOF(values) == STRSXP) {
      column.character = true;
    } else {
      // Only the first class is named: a date-time of classes POSIXct and POSIXt is refused as
      // POSIXct.
      Rcpp::CharacterVector kind = Rcpp::Function("class")(values);
      stopUsage("column " + column.name + " is of class " + Rcpp::as<std::string>(kind[0]) +
                "; numbers (double, integer) and character can be written");
    }
    // An attribute that is not a single, non-NA string is ignored without a word, and the name
    // record is then made from the column's name.
    SEXP stored = Rf_getAttrib(values, storedSymbol);
    if (TYPEOF(stored) == STRSXP && Rf_xlength(stored) == 1 && STRING_ELT(stored, 0) != NA_STRING)
      column.storedName = utf8Of(STRING_ELT(stored, 0));
    // Every column must match the first in length. writeFrame relies on this: it takes the row
    // count from the first column and indexes all the others by it.
    if (!columns.empty() && Rf_xlength(values) != Rf_xlength(columns[0].values))
      stopUsage("column " + column.name + " has " + std::to_string(Rf_xlength(values)) + " values, column " +
                columns[0].name + " " + std::to_string(Rf_xlength(columns[0].values)));
    columns.push_back(column);
  }
  return columns;
}

// The name records: a column's stored name where the reader would give it
// the column's name still (so that the name comes back byte for byte, its
// inner blanks and a numeric name's "$" included), else a record made from
// the name.
void setNameRecords(SystemFileHeader& header, TextTarget& text, const std::vector<WriteColumn>& columns) {
  // Tested before the last loop stores into the header's name array by column index.
  if (columns.size() > static_cast<std::size_t>(maxVariables))
    stopUsage(std::to_string(columns.size()) + " variables do not fit: a file holds at most 256");
  std::vector<NameRecord> records(columns.size());
  std::vector<bool> fromStored(columns.size(), false);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const WriteColumn& column = columns[k];
    std::string bytes;
    // The stored name must encode in the target's code page to exactly one record's length;
    // otherwise the record stays unfilled until the second pass.
    if (!column.storedName.empty() && encodeText(text.encoder, column.storedName, bytes).empty() &&
        bytes.size() == static_cast<std::size_t>(nameRecordBytes)) {
      std::memcpy(records[k].data(), bytes.data(), nameRecordBytes);
      // The record's own type mark must agree with the values as they are now: a column read as
      // character and since turned into numbers gets a new record.
      fromStored[k] = isCharacterName(records[k]) == column.character;
    }
  }
  // Unfilled records go through this call too, but their clean names are not used, because
  // fromStored is tested first below.
  const std::vector<std::string> clean = cleanNames(text.decoder, records.data(), static_cast<int>(records.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // A column renamed in R no longer matches the clean form of its stored record, so it gets a
    // record made from the new name.
    if (fromStored[k] && clean[k] == columns[k].name) continue;
    // Cleared because the duplicate test below spares only pairs in which both records are stored
    // ones.
    fromStored[k] = false;
    if (std::string problem = makeNameRecord(text.encoder, columns[k].name, columns[k].character, records[k]);
        !problem.empty())
      stopUsage(problem);
  }
  header.numericCount = header.characterCount = 0;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // A header may hold a name twice (the file read did), but a new name
    // given twice would not read back as given.
    for (std::size_t j = 0; j < k; ++j)
      if (!(fromStored[j] && fromStored[k]) &&
          plainName(text.decoder, records[j]) == plainName(text.decoder, records[k]))
        stopUsage("variable name '" + columns[k].name + "' is given twice");
    header.variableNames[k] = records[k];
    ++(columns[k].character ? header.characterCount : header.numericCount);
  }
  header.variableCount = static_cast<std::int32_t>(columns.size());
}

}  // namespace

// Checks the arguments, builds the header, then lets writeSystemFile pull the rows one by one
// through fillCase. A refused value does not raise an R error inside that callback: it is kept in
// refusal and raised once publishOrStop has returned.
SEXP writeFrame(SEXP data, SEXP file, SEXP formValue, SEXP precisionValue, SEXP commentValues, SEXP typeCodeValue,
                SEXP openingValue, SEXP overwriteValue) {
  const std::string target = pathArgument(file, "file");
  const std::optional<FileVariant> maybeForm = formArgument(formValue, "form");
  if (!maybeForm) stopUsage("form must be \"pc\" or \"mac\"");
  const FileVariant form = *maybeForm;
  const int precision = Rf_asInteger(precisionValue);
  // Rf_asInteger gives NA_INTEGER for what it cannot convert, which fails both comparisons, so NA
  // needs no test of its own.
  if (precision != 1 && precision != 2) stopUsage("precision must be 1 or 2");
  const int typeCode = Rf_asInteger(typeCodeValue);
  if (typeCode == NA_INTEGER || typeCode < 1 || typeCode > 9) stopUsage("type_code must be a whole number from 1 to 9");
  if (TYPEOF(openingValue) != INTSXP || Rf_xlength(openingValue) != 3) stopUsage("opening must be three whole numbers");
  const int* opening = INTEGER(openingValue);
  // Starts at 1 because the first value is neither checked nor used here.
  for (int k = 1; k < 3; ++k)
    if (opening[k] == NA_INTEGER || opening[k] < 0 || opening[k] > 10)
      stopUsage("opening values 2 and 3 must be whole numbers from 0 to 10");
  // NA counts as FALSE, so an existing file is replaced only on a clear TRUE.
  const bool overwrite = Rf_asLogical(overwriteValue) == TRUE;
  if (TYPEOF(data) != VECSXP) stopUsage("data must be a data frame");
  if (!Rf_isNull(commentValues) && TYPEOF(commentValues) != STRSXP) stopUsage("comments must be a character vector");

  // Every R call that can jump comes before any resource is taken.
  const std::vector<WriteColumn> columns = columnsOf(data);
  const std::int64_t rows = columns.empty() ? 0 : Rf_xlength(columns[0].values);
  std::vector<std::string> commentTexts;
  // NULL has length 0, so without comments the loop does not run.
  for (R_xlen_t j = 0; j < Rf_xlength(commentValues); ++j) {
    if (STRING_ELT(commentValues, j) == NA_STRING) stopUsage("comments hold NA");
    commentTexts.push_back(utf8Of(STRING_ELT(commentValues, j)));
  }

  // Opened before the comments and names are set, as both are encoded through it.
  TextTarget text;
  if (std::string problem = openTextTarget(text, form); !problem.empty()) stopUsage(problem);
  SystemFileHeader header;
  header.precision = precision;
  header.typeCode = typeCode;
  // The opening code itself is the writer's: 20 or 40 by the variables.
  header.openingValue2 = opening[1];
  header.openingValue3 = opening[2];
  if (std::string problem = setComments(header, text.encoder, commentTexts); !problem.empty()) stopUsage(problem);
  setNameRecords(header, text, columns);

  // Pointers into columns, which is const and so does not move them. Each list keeps the frame's
  // order, and a position in it is the slot within its kind: for A numeric, B character, C
  // numeric, A and C take numeric slots 0 and 1 and B character slot 0.
  std::vector<const WriteColumn*> numeric, characters;
  for (const auto& column : columns) (column.character ? characters : numeric).push_back(&column);
  std::string refusal;
  bool interrupted = false;
  auto fillCase = [&](std::int64_t row, CaseBuffer& buffer) {
    // Looks for an interrupt once in 4096 rows, first at row index 4095.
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
        // R marks a missing integer by one reserved int value, so it has to be recognised before
        // the number is used as a double.
        missing = number == NA_INTEGER;
        value = number;
      } else {
        value = REAL(column.values)[row];
        // True for NA but not for an ordinary NaN, which goes on to the read-back check as a
        // value.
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
      // Double precision keeps the bits unchanged. Single precision narrows to float, which is why
      // the check above is given the precision as well.
      if (precision == 2)
        storeDoubleBits(buffer, slot, form, std::bit_cast<std::uint64_t>(value));
      else
        storeSingleBits(buffer, slot, form, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    }
    for (std::size_t c = 0; c < characters.size(); ++c) {
      const WriteColumn& column = *characters[c];
      const SEXP element = STRING_ELT(column.values, row);
      // NA_STRING is one particular object, compared by address. Its characters are "NA", so
      // without this test it would be stored as that text.
      if (element == NA_STRING) {
        refusal = at(column, row) + "NA cannot be written in a character variable (it would read back as \"\")";
        return false;
      }
      // Character values lie end to end, 12 bytes each, so the third character column starts at
      // byte 24.
      if (std::string problem = storeText(text, element, buffer.characterValues.data() + c * characterValueBytes);
          !problem.empty()) {
        refusal = at(column, row) + problem;
        return false;
      }
    }
    return true;
  };
  publishOrStop(target, overwrite, nullptr, [&](Dos& dos, const std::string& dosName) {
    return writeSystemFile(dos, form, dosName, header, rows, fillCase);
  });
  // Reached when the writer stopped itself or succeeded. At most one of the two is set, since
  // either ends the writing.
  if (interrupted) stopInterrupted();
  if (!refusal.empty()) stopUsage(refusal);
  return R_NilValue;
}

}  // namespace tramo::r
