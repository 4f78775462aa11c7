// Reading a range of cases into the columns of a data frame.
#include "read_range.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/case_ranges.h"

namespace tramo::r {

CaseRangeReader::CaseRangeReader(SystemFileReader& reader, TextDecoder& decoder,
                                 const std::vector<ColumnTarget>& targets, int threads)
    : reader(reader), decoder(decoder), threads(threads) {
  for (const ColumnTarget& target : targets) (target.character ? text : numeric).push_back(target);
}

std::int64_t CaseRangeReader::casesPerRange() const {
  const std::int64_t length = std::max(1, recordShapeOf(reader.header).length(reader.form));
  const std::int64_t records = std::max<std::int64_t>(8192, (std::int64_t{64} << 20) / length);
  if (text.empty()) return records;
  return std::clamp<std::int64_t>((std::int64_t{1} << 18) / std::ssize(text), 1, records);
}

RangeOutcome CaseRangeReader::read(std::int64_t firstCase, std::int64_t firstRow, std::int64_t count) {
  CaseRangeTargets targets;
  targets.missingBits = std::bit_cast<std::uint64_t>(NA_REAL);
  targets.widenSingles = true;  // R's numbers are doubles
  for (const ColumnTarget& target : numeric)
    targets.numeric.push_back({target.slot, reinterpret_cast<std::uint8_t*>(target.numbers), nullptr});
  for (const ColumnTarget& target : text) targets.textSlots.push_back(target.slot);
  storedText.resize(static_cast<std::size_t>(count) * text.size() * characterValueBytes);
  targets.text = storedText.data();
  const CaseRangeRead got = readCaseRange(reader, firstCase, count, firstRow, targets, threads);
  RangeOutcome outcome;
  outcome.error = got.error;
  outcome.cutShort = got.cutShort;
  casesRead = got.error || got.cutShort ? 0 : count;
  outcome.casesRead = casesRead;
  textBytes.clear();
  textEnds.clear();
  const std::uint8_t* stored = storedText.data();
  for (std::int64_t row = 0; row < casesRead; ++row)
    for (std::size_t k = 0; k < text.size(); ++k, stored += characterValueBytes) {
      decodeText(decoder, stored, characterValueBytes, textBytes);
      textEnds.push_back(static_cast<std::uint32_t>(textBytes.size()));
    }
  return outcome;
}

void CaseRangeReader::publishText(std::int64_t firstRow) const {
  std::size_t k = 0;
  std::uint32_t begin = 0;
  for (std::int64_t row = 0; row < casesRead; ++row) {
    for (const ColumnTarget& target : text) {
      const std::uint32_t end = textEnds[k++];
      SET_STRING_ELT(target.strings, static_cast<R_xlen_t>(firstRow + row),
                     Rf_mkCharLenCE(textBytes.data() + begin, static_cast<int>(end - begin), CE_UTF8));
      begin = end;
    }
  }
}

}  // namespace tramo::r
