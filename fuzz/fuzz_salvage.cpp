// Fuzz target for the salvager: any bytes (after one byte of options: bit
// 0 writes the other form, bit 1 drops zero sectors). Beyond not crashing
// or hanging, every case it recovers lies in its data, in order and apart
// from every other, a PC case framed as written; and the output it writes
// is a valid system file holding exactly those cases.

#include <algorithm>

#include "fuzz_files.h"
#include "salvage/header_scan.h"
#include "salvage/salvage.h"

namespace {

void check(bool holds, const char* what) {
  if (!holds) tramo::fuzz::propertyFailed(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tramo;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t* input = data + 1;
  const auto inputSize = static_cast<std::int64_t>(size - 1);
  SalvageOptions options;
  options.dropZeroSectors = (flags & 2) != 0;
  Salvage probe = salvage(input, inputSize, options);
  if (probe.refusal.empty() && (flags & 1) != 0)
    options.target = probe.form == FileVariant::pc ? FileVariant::mac : FileVariant::pc;
  const Salvage result = (flags & 1) != 0 ? salvage(input, inputSize, options) : std::move(probe);
  (void)reportLines(result);
  (void)reportJson(result, "source", "output");
  if (!result.refusal.empty()) return 0;
  // The data is the input, a part of it, or bytes the salvager holds.
  const bool ownData = !result.ownData.empty() && result.data == result.ownData.data();
  check(ownData || (result.data >= input && result.data + result.dataSize <= input + inputSize),
        "data outside the input");
  const std::int64_t length = result.shape.length(result.form);
  std::int64_t previousEnd = result.headerLength, cases = 0;
  for (const CaseRun& run : result.runs) {
    check(run.count > 0 && run.offset >= previousEnd, "runs overlap or go back");
    check(run.offset + run.count * length <= result.dataSize, "a case beyond the data");
    previousEnd = run.offset + run.count * length;
    cases += run.count;
  }
  check(cases == result.casesRecovered, "recovered count differs from the runs");
  // What is written: a header that reads back, then exactly the cases.
  std::vector<std::uint8_t> out;
  check(emitOutput(result,
                   [&](const std::uint8_t* bytes, std::size_t count) {
                     out.insert(out.end(), bytes, bytes + count);
                     return true;
                   }),
        "emit failed");
  const HeaderScan again = scanHeader(result.target, out.data(), static_cast<std::int64_t>(out.size()));
  check(again.valid, "the output's header does not read back as valid");
  const std::int64_t outLength = result.shape.length(result.target);
  const std::int64_t expected = again.length + cases * outLength + (result.target == FileVariant::pc ? 1 : 0);
  check(static_cast<std::int64_t>(out.size()) == expected, "the output is not header, cases and trailer");
  // Written as it stands in the data (same form), or as the translation of it.
  if (result.target == result.form && !result.runs.empty()) {
    const CaseRun& run = result.runs.front();
    check(std::equal(out.begin() + again.length, out.begin() + again.length + length, result.data + run.offset),
          "a written case is not the data's");
  }
  return 0;
}
