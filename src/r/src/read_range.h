// A range of cases read into the columns of a data frame. Reading touches
// no R object: numbers go straight into their columns at the range's rows,
// text is decoded into the range's own memory; only publishing the text
// makes R strings. A reader of several ranges at once (one file position
// each) can fill the numbers of its ranges side by side and publish their
// text one range after another.
#pragma once

#include <array>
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

struct CaseRangeReader {
  SystemFileReader& reader;
  TextDecoder& decoder;
  std::vector<ColumnTarget> numeric;
  std::vector<ColumnTarget> text;
  // Numbers go out eight cases at a time: each column then receives a whole
  // cache line of values at once, instead of one value per case into 256
  // lines at a time.
  static constexpr int staged = 8;
  std::unique_ptr<std::array<CaseBuffer, staged>> stage = std::make_unique<std::array<CaseBuffer, staged>>();
  // The text of the range read last: cases x text columns, case by case.
  std::string textBytes;
  std::vector<std::uint32_t> textEnds;
  std::int64_t casesRead = 0;

  CaseRangeReader(SystemFileReader& reader, TextDecoder& decoder, const std::vector<ColumnTarget>& targets);

  // The most cases a range holds: about a quarter of a million text values,
  // a multiple of `staged`.
  std::int64_t casesPerRange() const;
  // Reads up to `count` cases from the reader's position into rows
  // `firstRow` on.
  CaseLoopResult read(std::int64_t firstRow, std::int64_t count);
  // The text of the range read last, as R strings into rows `firstRow` on.
  // Makes R strings: to be run under withRJumps.
  void publishText(std::int64_t firstRow) const;
};

}  // namespace tramo::r
