// Reading a range of cases into the columns of a data frame.
#include "read_range.h"

#include <bit>
#include <cstring>

#include "format/values.h"

namespace tramo::r {

CaseRangeReader::CaseRangeReader(SystemFileReader& reader, TextDecoder& decoder,
                                 const std::vector<ColumnTarget>& targets)
    : reader(reader), decoder(decoder) {
  // Each list keeps the order of targets; read and publishText both rely on the order of text.
  for (const ColumnTarget& target : targets) (target.character ? text : numeric).push_back(target);
}

std::int64_t CaseRangeReader::casesPerRange() const {
  const std::int64_t values = std::int64_t{1} << 18;
  // Without text there is nothing to divide by, so the fixed cap applies. With 100 text columns,
  // 262144 / 100 gives 2621 cases, rounded down to 2616, a multiple of 8. The lower bound of
  // staged keeps the result from reaching 0.
  const std::int64_t cases = text.empty() ? 8192 : std::max<std::int64_t>(staged, values / std::ssize(text));
  return std::min<std::int64_t>(8192, cases) / staged * staged;
}

CaseLoopResult CaseRangeReader::read(std::int64_t firstRow, std::int64_t count) {
  SystemFileReader& r = reader;
  const bool doubles = r.header.precision == 2;
  const bool reversed = reversedOnHost(r.form);
  const std::uint64_t marker = markerWordInFileOrder(r.form);
  // NA is handled as bits, because R tells it from other NaNs by its payload, which must arrive
  // unchanged.
  const std::uint64_t naBits = std::bit_cast<std::uint64_t>(NA_REAL);
  const std::size_t numericBytes =
      static_cast<std::size_t>(r.header.numericCount) * static_cast<std::size_t>(4 * r.header.precision);
  // Drops the text of the previous range, which must have been published by now.
  textBytes.clear();
  textEnds.clear();
  casesRead = 0;
  int inStage = 0;
  auto flush = [&] {
    // casesRead already counts the staged cases. With firstRow 100 and 11 cases read, 3 are
    // staged, so they start at row 108.
    const std::int64_t start = firstRow + casesRead - inStage;
    for (const ColumnTarget& target : numeric) {
      double* out = target.numbers + start;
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
  auto onCase = [&] {
    if (!numeric.empty()) {
      std::memcpy((*stage)[inStage].numericValues.data(), r.buffer.numericValues.data(), numericBytes);
      ++inStage;
    }
    for (const ColumnTarget& target : text) {
      decodeText(decoder, r.buffer.characterValues.data() + static_cast<std::size_t>(target.slot) * characterValueBytes,
                 characterValueBytes, textBytes);
      textEnds.push_back(static_cast<std::uint32_t>(textBytes.size()));
    }
    // Must come before the flush, which works out its first row from this count.
    ++casesRead;
    if (inStage == staged) flush();
  };
  CaseLoopResult result = readSomeCases(r, count, onCase);
  // Writes out the last, partly filled stage, also when the loop ended early.
  flush();
  return result;
}

void CaseRangeReader::publishText(std::int64_t firstRow) const {
  // Walks rows, then text columns, just as read appended them, so k and begin move on together.
  // Ends of 3, 3 and 8 give bytes 0 to 2, an empty string, and bytes 3 to 7.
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
