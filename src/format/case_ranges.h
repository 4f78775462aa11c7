// A range of cases of an open system file read on several threads, each
// reading its own part straight from the file (pread, at the offsets the
// header gives) and putting the values where the caller's columns want
// them. The bindings' readers fill their arrays with it; it calls nothing
// of either interpreter, and every thread it starts has ended when it
// returns.
#pragma once

#include <cstdint>
#include <vector>

#include "format/case_reader.h"

namespace tramo {

// Where one numeric variable's values go: `values` receives them by row,
// 8 or 4 bytes each, as numbers of this host; `mask` (when given) is set
// true where the file holds its marker, and the value there is then
// `missingBits` (a double-precision file only; single precision has none).
struct NumericColumn {
  int slot = 0;  // the variable's place among the numeric variables
  std::uint8_t* values = nullptr;
  bool* mask = nullptr;
};

struct CaseRangeTargets {
  std::vector<NumericColumn> numeric;
  std::uint64_t missingBits = 0;  // what a double-precision marker becomes without a mask
  bool widenSingles = false;      // single-precision values written as doubles (8 bytes each)
  // The character variables (their places among them) whose stored 12
  // bytes go into `text`, case by case, in this order.
  std::vector<int> textSlots;
  std::uint8_t* text = nullptr;
};

struct CaseRangeRead {
  int error = 0;          // errno of a failed read
  bool cutShort = false;  // the file ended before the cases counted when it was opened
};

// Reads whole cases [first, first + count) of `reader`'s file into rows
// [row, row + count) of the targets (text from its start), on `threads`
// threads (fewer for a short range, or when the host cannot start them).
// Cases must lie within reader.caseCount.
[[nodiscard]] CaseRangeRead readCaseRange(const SystemFileReader& reader, std::int64_t first, std::int64_t count,
                                          std::int64_t row, const CaseRangeTargets& targets, int threads);

// Advises the kernel to back [memory, memory + bytes) with huge pages where
// it offers them: a large read then faults in far fewer pages.
void adviseHugePages(void* memory, std::size_t bytes);

}  // namespace tramo
