// A range of cases read into the columns of a data frame. Reading touches
// no R object: numbers go straight into their columns at the range's rows,
// text is decoded into the range's own memory; only publishing the text
// makes R strings. A reader of several ranges at once (one file position
// each) can fill the numbers of its ranges side by side and publish their
// text one range after another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/case_reader.h"
#include "format/text.h"
#include "vortab_r.h"

namespace tramo::r {

// One selected variable and the column it goes into.
struct ColumnTarget {
  bool character = false;
  int slot = 0;               // among the values of its kind in a case
  double* numbers = nullptr;  // a numeric column's values
  SEXP strings = nullptr;     // a character column
};

// What reading a range came to.
struct RangeOutcome {
  std::int64_t casesRead = 0;
  int error = 0;          // errno of a failed read
  bool cutShort = false;  // the file ended before the cases counted when it was opened
};

struct CaseRangeReader {
  SystemFileReader& reader;
  TextDecoder& decoder;
  std::vector<ColumnTarget> numeric;
  std::vector<ColumnTarget> text;
  int threads = 1;
  // The text of the range read last, as stored (cases x text columns, case
  // by case), then decoded.
  std::vector<std::uint8_t> storedText;
  std::string textBytes;
  std::vector<std::uint32_t> textEnds;
  std::int64_t casesRead = 0;

  CaseRangeReader(SystemFileReader& reader, TextDecoder& decoder, const std::vector<ColumnTarget>& targets,
                  int threads);

  // The most cases a range holds: about a quarter of a million text values,
  // or some 64 MiB of records without text.
  std::int64_t casesPerRange() const;
  // Reads cases [firstCase, firstCase + count) of the file into rows
  // `firstRow` on, the numbers on the threads (every one ended when this
  // returns, and none calls R) and the text decoded here.
  RangeOutcome read(std::int64_t firstCase, std::int64_t firstRow, std::int64_t count);
  // The text of the range read last, as R strings into rows `firstRow` on.
  // Makes R strings: to be run under withRJumps.
  void publishText(std::int64_t firstRow) const;
};

}  // namespace tramo::r
