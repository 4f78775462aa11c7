// read_vtb and read_vtb_metadata: a file's cases into the columns of a data
// frame, taken from the case buffer in C++, and its header as a list.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "format/values.h"
#include "vortab_r.h"

namespace tramo::r {

namespace {

// A count argument: one number, not negative, Inf for "all".
std::int64_t countArgument(SEXP value, const char* what) {
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || Rf_xlength(value) != 1)
    stopUsage(std::string(what) + " must be one number");
  const double number = Rf_asReal(value);
  if (std::isnan(number) || number < 0) stopUsage(std::string(what) + " must be a number from 0 on");
  if (number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(number);
}

std::string knownNames(const Metadata& meta) {
  std::string known;
  for (const auto& v : meta.variables) known += (known.empty() ? "" : ", ") + v.name;
  return known.empty() ? "(none)" : known;
}

// The variables asked for, in the order asked: by clean name or by position
// from 1; all of them, in file order, when nothing is asked.
std::vector<int> selection(SEXP select, const Metadata& meta) {
  const int count = static_cast<int>(meta.variables.size());
  std::vector<int> chosen;
  if (Rf_isNull(select)) {
    for (int i = 0; i < count; ++i) chosen.push_back(i);
    return chosen;
  }
  std::set<int> seen;
  auto take = [&](int index, const std::string& shown) {
    if (!seen.insert(index).second) stopUsage("col_select asks for " + shown + " twice");
    chosen.push_back(index);
  };
  if (TYPEOF(select) == STRSXP) {
    std::map<std::string, int> byName;
    for (const auto& v : meta.variables) byName[v.name] = v.index;
    for (R_xlen_t k = 0; k < Rf_xlength(select); ++k) {
      if (STRING_ELT(select, k) == NA_STRING) stopUsage("col_select holds NA");
      const std::string name = utf8Of(STRING_ELT(select, k));
      auto found = byName.find(name);
      if (found == byName.end())
        stopUsage("col_select: the file has no column " + name + "; its columns are: " + knownNames(meta));
      take(found->second, "column " + name);
    }
  } else if (TYPEOF(select) == INTSXP || TYPEOF(select) == REALSXP) {
    for (R_xlen_t k = 0; k < Rf_xlength(select); ++k) {
      const double position =
          TYPEOF(select) == INTSXP ? (INTEGER(select)[k] == NA_INTEGER ? NAN : INTEGER(select)[k]) : REAL(select)[k];
      if (std::isnan(position) || position != std::floor(position) || position < 1 || position > count)
        stopUsage("col_select: position " + (std::isnan(position) ? std::string("NA") : std::to_string(position)) +
                  " is not one of the file's columns 1.." + std::to_string(count));
      take(static_cast<int>(position) - 1, "position " + std::to_string(static_cast<int>(position)));
    }
  } else {
    stopUsage("col_select must be NULL, column names or column positions");
  }
  return chosen;
}

SEXP utf8String(const std::string& text) { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8); }

Rcpp::CharacterVector utf8Strings(const std::vector<std::string>& texts) {
  Rcpp::CharacterVector out(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) SET_STRING_ELT(out, static_cast<R_xlen_t>(k), utf8String(texts[k]));
  return out;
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

// Where one selected numeric variable's values go.
struct NumericTarget {
  int slot;
  double* values;
};

struct TextTarget {
  int slot;
  SEXP values;
};

}  // namespace

// The cases of a file, as a list of columns with the attributes of a data
// frame.
SEXP readFrame(SEXP file, SEXP select, SEXP skip, SEXP maxRows, SEXP encoding, SEXP form) {
  const std::string path = pathArgument(file, "file");
  const std::optional<FileVariant> wanted = formArgument(form, "form");
  const std::int64_t rowOffset = countArgument(skip, "skip");
  const std::int64_t rowLimit = countArgument(maxRows, "n_max");
  auto reader = openOrStop(path, wanted);
  TextDecoder decoder;
  openDecoderOrStop(decoder, encoding, reader->form);
  const Metadata meta = metadataOf(*reader, decoder);
  const std::vector<int> chosen = selection(select, meta);

  const std::int64_t cases = reader->caseCount;
  const std::int64_t first = std::min(rowOffset, cases);
  const std::int64_t rows = std::min(cases - first, rowLimit);
  if (rows > R_XLEN_T_MAX)
    stopUsage(path + ": too many cases for one R vector; read them in parts with skip and n_max");
  if (int code = seekToCase(*reader, first)) stopHost(errnoForDosCode(code), path);

  Rcpp::List columns(chosen.size());
  Rcpp::CharacterVector names(chosen.size());
  std::vector<NumericTarget> numeric;
  std::vector<TextTarget> text;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Variable& v = meta.variables[static_cast<std::size_t>(chosen[k])];
    // Not filled with zeros first: every element is written below.
    SEXP column = Rf_allocVector(v.character ? STRSXP : REALSXP, static_cast<R_xlen_t>(rows));
    columns[static_cast<R_xlen_t>(k)] = column;
    Rf_setAttrib(column, Rf_install("stored_name"), Rf_ScalarString(utf8String(v.storedName)));
    SET_STRING_ELT(names, static_cast<R_xlen_t>(k), utf8String(v.name));
    if (v.character)
      text.push_back({v.slot, column});
    else {
      prepareColumn(REAL(column), static_cast<std::size_t>(rows) * sizeof(double));
      numeric.push_back({v.slot, REAL(column)});
    }
  }

  SystemFileReader& r = *reader;
  const bool doubles = r.header.precision == 2;
  const bool reversed = reversedOnHost(r.form);
  const std::uint64_t marker = markerWordInFileOrder(r.form);
  const std::uint64_t naBits = std::bit_cast<std::uint64_t>(NA_REAL);
  // Numbers go out eight cases at a time: each column then receives a whole
  // cache line of values at once, instead of one value per case into 256
  // lines at a time.
  constexpr int staged = 8;
  auto stage = std::make_unique<std::array<CaseBuffer, staged>>();
  const std::size_t numericBytes =
      static_cast<std::size_t>(r.header.numericCount) * static_cast<std::size_t>(4 * r.header.precision);
  int inStage = 0;
  std::int64_t row = 0;
  auto flush = [&] {
    const std::int64_t start = row - inStage;
    for (const NumericTarget& target : numeric) {
      double* out = target.values + start;
      if (doubles) {
        for (int k = 0; k < inStage; ++k) {
          bool missing;
          const std::uint64_t bits = doubleBitsAt((*stage)[k], target.slot, reversed, marker, missing);
          const std::uint64_t value = missing ? naBits : bits;
          std::memcpy(out + k, &value, 8);
        }
      } else {
        // A single-precision file has no marker; every float is a double.
        for (int k = 0; k < inStage; ++k)
          out[k] = static_cast<double>(std::bit_cast<float>(singleBitsAt((*stage)[k], target.slot, reversed)));
      }
    }
    inStage = 0;
  };
  std::string scratch;
  auto onCase = [&] {
    if (!numeric.empty()) {
      std::memcpy((*stage)[inStage].numericValues.data(), r.buffer.numericValues.data(), numericBytes);
      ++inStage;
    }
    for (const TextTarget& target : text) {
      scratch.clear();
      decodeText(decoder, r.buffer.characterValues.data() + static_cast<std::size_t>(target.slot) * characterValueBytes,
                 characterValueBytes, scratch);
      SET_STRING_ELT(target.values, static_cast<R_xlen_t>(row), utf8String(scratch));
    }
    ++row;
    if (inStage == staged) flush();
  };
  // Cases are read in slices, with a look for an interrupt between two.
  constexpr std::int64_t slice = 1 << 13;  // a multiple of `staged`
  CaseLoopResult result;
  for (std::int64_t done = 0; done < rows;) {
    const std::int64_t want = std::min(slice, rows - done);
    result = readSomeCases(r, want, onCase);
    done += result.casesWritten;
    if (result.ioResult || result.casesWritten < want) break;
    if (done < rows && interruptPending()) {
      reader.reset();
      stopInterrupted();
    }
  }
  flush();
  if (result.ioResult) stopHost(errnoForDosCode(result.ioResult), path);
  // The cases were counted when the file was opened; fewer now means the
  // file was cut meanwhile.
  if (row != rows) stopInvalid(path, "changed while it was read");
  // So does any change of its size or times, as vtbtool and Python see it.
  if (const int same = sourceStillSame(r); same == sourceChanged)
    stopInvalid(path, "changed while it was read");
  else if (same != 0)
    stopHost(same, path);

  columns.attr("names") = names;
  columns.attr("row.names") =
      Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(std::min<std::int64_t>(rows, INT32_MAX)));
  columns.attr("class") = "data.frame";
  columns.attr("form") = meta.form;
  columns.attr("precision") = r.header.precision;
  columns.attr("comments") = utf8Strings(meta.comments);
  columns.attr("encoding") = meta.encoding;
  columns.attr("replaced_bytes") = static_cast<double>(decoder.replacedBytes);
  return columns;
}

// The header of a file and its size in cases, without reading the cases.
SEXP readMetadata(SEXP file, SEXP encoding, SEXP form) {
  const std::string path = pathArgument(file, "file");
  auto reader = openOrStop(path, formArgument(form, "form"));
  TextDecoder decoder;
  openDecoderOrStop(decoder, encoding, reader->form);
  const Metadata meta = metadataOf(*reader, decoder);
  const SystemFileHeader& h = reader->header;
  const auto count = static_cast<R_xlen_t>(meta.variables.size());
  Rcpp::CharacterVector name(count), storedName(count), kind(count);
  Rcpp::IntegerVector index(count);
  for (R_xlen_t i = 0; i < count; ++i) {
    const Variable& v = meta.variables[static_cast<std::size_t>(i)];
    SET_STRING_ELT(name, i, utf8String(v.name));
    SET_STRING_ELT(storedName, i, utf8String(v.storedName));
    SET_STRING_ELT(kind, i, Rf_mkChar(v.character ? "character" : "numeric"));
    index[i] = v.index + 1;
  }
  Rcpp::List variables = Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("stored_name") = storedName,
                                            Rcpp::Named("kind") = kind, Rcpp::Named("index") = index);
  variables.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(count));
  variables.attr("class") = "data.frame";
  return Rcpp::List::create(
      Rcpp::Named("file") = Rcpp::String(path, CE_NATIVE), Rcpp::Named("form") = meta.form,
      Rcpp::Named("precision") = h.precision, Rcpp::Named("comments") = utf8Strings(meta.comments),
      Rcpp::Named("encoding") = meta.encoding, Rcpp::Named("case_count") = static_cast<double>(reader->caseCount),
      Rcpp::Named("trailing_bytes") = static_cast<double>(reader->trailingBytes),
      Rcpp::Named("opening") = Rcpp::IntegerVector::create(h.openingCode, h.openingValue2, h.openingValue3),
      Rcpp::Named("type_code") = h.typeCode, Rcpp::Named("variables") = variables,
      Rcpp::Named("replaced_bytes") = static_cast<double>(decoder.replacedBytes));
}

}  // namespace tramo::r
