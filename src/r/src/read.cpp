// read_vtb: a file's cases into the columns of a data frame. The cases are
// read a range at a time: numbers straight into their columns, text decoded
// into C++ memory, and only then made R strings, so that every R call stands
// apart from the reading and goes through withRJumps.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/host/cores.h"
#include "read_range.h"

namespace tramo::r {

namespace {

// A count argument: one number, not negative, Inf for "all" (read_vtb has
// made -1 and NA Inf).
std::int64_t countArgument(SEXP value, const char* what) {
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || Rf_xlength(value) != 1)
    stopUsage(std::string(what) + " must be one number");
  const double number = Rf_asReal(value);
  if (std::isnan(number) || number < 0) stopUsage(std::string(what) + " must be a number from 0 on");
  if (number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(number);
}

// The threads of a read: NULL for one per core, or a number from 1 to 1024.
int threadsArgument(SEXP value) {
  if (Rf_isNull(value)) return usableCores();
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || Rf_xlength(value) != 1)
    stopUsage("threads must be NULL or one number");
  const double number = Rf_asReal(value);
  if (std::isnan(number) || number < 1 || number > 1024 || number != std::floor(number))
    stopUsage("threads must be a whole number from 1 to 1024");
  return static_cast<int>(number);
}

// The variables asked for, as positions from 0 in the order asked: what
// `selector(names, kinds)` (read_vtb's col_select, through tidyselect)
// gives as positions from 1; every variable in file order when there is no
// selector.
std::vector<int> selection(SEXP selector, const Metadata& meta) {
  const int count = static_cast<int>(meta.variables.size());
  std::vector<int> chosen;
  if (Rf_isNull(selector)) {
    for (int i = 0; i < count; ++i) chosen.push_back(i);
    return chosen;
  }
  std::vector<std::string> names, kinds;
  for (const Variable& v : meta.variables) {
    names.push_back(v.name);
    kinds.push_back(v.character ? "character" : "numeric");
  }
  SEXP given = R_NilValue;
  withRJumps([&] {
    SEXP nameValues = PROTECT(utf8Vector(names));
    SEXP kindValues = PROTECT(utf8Vector(kinds));
    SEXP call = PROTECT(Rf_lang3(selector, nameValues, kindValues));
    given = Rf_coerceVector(Rf_eval(call, R_GlobalEnv), INTSXP);
    UNPROTECT(3);
  });
  Rcpp::Shield<SEXP> kept(given);
  const int* positions = INTEGER(given);
  for (R_xlen_t k = 0; k < Rf_xlength(given); ++k) {
    const int position = positions[k];
    if (position == NA_INTEGER || position < 1 || position > count)
      stopUsage("col_select gave position " + std::to_string(position) + ", not one of the file's columns 1.." +
                std::to_string(count));
    chosen.push_back(position - 1);
  }
  return chosen;
}

// Makes the pages of a large column at once before it is filled, which
// costs a fraction of faulting them in one by one while the cases arrive.
// (Huge pages were tried too: on a machine short of free memory their
// compaction cost more than they saved.) A system without the call makes
// the pages as they are touched.
void prepareColumn(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) / page * page;
  if (end <= start || end - start < (1u << 20)) return;
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)bytes;
#endif
}

// The list of columns, each allocated (not filled) with its stored name.
// Runs under withRJumps; returns the list unprotected.
SEXP allocateColumns(const Metadata& meta, const std::vector<int>& chosen, std::vector<ColumnTarget>& targets,
                     R_xlen_t rows) {
  SEXP columns = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(chosen.size())));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(chosen.size())));
  Rf_setAttrib(columns, R_NamesSymbol, names);
  UNPROTECT(1);
  SEXP storedName = Rf_install("stored_name");
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Variable& v = meta.variables[static_cast<std::size_t>(chosen[k])];
    SEXP column = Rf_allocVector(v.character ? STRSXP : REALSXP, rows);
    SET_VECTOR_ELT(columns, static_cast<R_xlen_t>(k), column);
    Rf_setAttrib(column, storedName, Rf_ScalarString(utf8Char(v.storedName)));
    SET_STRING_ELT(names, static_cast<R_xlen_t>(k), utf8Char(v.name));
    ColumnTarget& target = targets[k];
    target.character = v.character;
    target.slot = v.slot;
    target.strings = v.character ? column : nullptr;
    target.numbers = v.character ? nullptr : REAL(column);
  }
  UNPROTECT(1);
  return columns;
}

// What read_vtb makes known once the frame is back in R.
struct ReadNotes {
  std::int64_t replacedBytes = 0;
  std::int64_t replacedControls = 0;
  std::int64_t cutBytes = 0;  // bytes past the last whole case, when the read went on to it
  std::int64_t wholeCases = 0;
};

// The attributes of a data frame and of the file. Runs under withRJumps.
void setFrameAttributes(SEXP frame, const Metadata& meta, const SystemFileHeader& header, R_xlen_t rows,
                        const ReadNotes& notes) {
  SEXP rowNames = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rowNames)[0] = NA_INTEGER;
  INTEGER(rowNames)[1] = -static_cast<int>(rows);
  Rf_setAttrib(frame, R_RowNamesSymbol, rowNames);
  UNPROTECT(1);
  Rf_setAttrib(frame, R_ClassSymbol, Rf_mkString("data.frame"));
  Rf_setAttrib(frame, Rf_install("form"), Rf_mkString(meta.form.c_str()));
  Rf_setAttrib(frame, Rf_install("precision"), Rf_ScalarInteger(header.precision));
  Rf_setAttrib(frame, Rf_install("comments"), utf8Vector(meta.comments));
  Rf_setAttrib(frame, Rf_install("encoding"), Rf_mkString(meta.encoding.c_str()));
  Rf_setAttrib(frame, Rf_install("type_code"), Rf_ScalarInteger(header.typeCode));
  SEXP opening = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(opening)[0] = header.openingCode;
  INTEGER(opening)[1] = header.openingValue2;
  INTEGER(opening)[2] = header.openingValue3;
  Rf_setAttrib(frame, Rf_install("opening"), opening);
  UNPROTECT(1);
  SEXP noted = PROTECT(Rf_allocVector(REALSXP, 4));
  REAL(noted)[0] = static_cast<double>(notes.replacedBytes);
  REAL(noted)[1] = static_cast<double>(notes.replacedControls);
  REAL(noted)[2] = static_cast<double>(notes.cutBytes);
  REAL(noted)[3] = static_cast<double>(notes.wholeCases);
  Rf_setAttrib(frame, Rf_install("vtb_notes"), noted);
  UNPROTECT(1);
}

}  // namespace

// The cases of a source, as a list of columns with the attributes of a data
// frame and the notes read_vtb turns into warnings.
SEXP readFrame(SEXP file, SEXP shown, SEXP selector, SEXP skip, SEXP maxRows, SEXP encoding, SEXP form, SEXP threads) {
  const std::optional<FileVariant> wanted = formArgument(form, "form");
  const int threadCount = threadsArgument(threads);
  const std::int64_t rowOffset = countArgument(skip, "skip");
  const std::int64_t rowLimit = countArgument(maxRows, "n_max");
  std::unique_ptr<Source> source = sourceArgument(file, shown);
  const std::string& name = source->shown;
  auto reader = openOrStop(*source, wanted);
  stopIfNoVariablesButBytes(*reader, name);
  TextDecoder decoder;
  openDecoderOrStop(decoder, encoding, reader->form);
  const Metadata meta = metadataOf(*reader, decoder);
  const std::vector<int> chosen = selection(selector, meta);

  const std::int64_t cases = reader->caseCount;
  const std::int64_t first = std::min(rowOffset, cases);
  const std::int64_t rows = std::min(cases - first, rowLimit);
  // Row names, and so a data frame's rows, are counted in int.
  if (rows > std::numeric_limits<int>::max())
    stopUsage(name + ": " + std::to_string(rows) +
              " cases are more than a data frame holds (2147483647); read them in parts with skip and n_max");

  std::vector<ColumnTarget> targets(chosen.size());
  SEXP allocated = R_NilValue;
  withRJumps([&] { allocated = allocateColumns(meta, chosen, targets, static_cast<R_xlen_t>(rows)); });
  Rcpp::Shield<SEXP> frame(allocated);
  for (const ColumnTarget& target : targets)
    // On several threads, each faults in the pages of its own part as it
    // fills them, which is faster than making them all here first.
    if (!target.character && threadCount == 1)
      prepareColumn(target.numbers, static_cast<std::size_t>(rows) * sizeof(double));

  CaseRangeReader range(*reader, decoder, targets, threadCount);
  // Cases are read in ranges, with a look for an interrupt between two,
  // once every thread of the range has ended.
  const std::int64_t slice = range.casesPerRange();
  std::int64_t done = 0;
  RangeOutcome result;
  while (done < rows) {
    const std::int64_t want = std::min(slice, rows - done);
    result = range.read(first + done, done, want);
    withRJumps([&] { range.publishText(done); });
    done += result.casesRead;
    if (result.error || result.casesRead < want) break;
    if (done < rows && interruptPending()) stopInterrupted();
  }
  if (result.error) stopHost(result.error, name);
  // The cases were counted when the file was opened; fewer now means the
  // file was cut meanwhile.
  if (done != rows) stopInvalid(name, "changed while it was read");
  // So does any change of its size or times, as vtbtool and Python see it.
  if (const int same = sourceStillSame(*reader); same == sourceChanged)
    stopInvalid(name, "changed while it was read");
  else if (same != 0)
    stopHost(same, name);

  ReadNotes notes;
  notes.replacedBytes = decoder.replacedBytes;
  notes.replacedControls = decoder.replacedControls;
  if (first + rows == cases && reader->header.variableCount > 0) notes.cutBytes = reader->trailingBytes;
  notes.wholeCases = cases;
  const SystemFileHeader header = reader->header;
  reader.reset();
  source.reset();
  withRJumps([&] { setFrameAttributes(frame, meta, header, static_cast<R_xlen_t>(rows), notes); });
  return frame;
}

}  // namespace tramo::r
