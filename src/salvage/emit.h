// The output of a salvage, written piece by piece (salvage.h's emitOutput).
#pragma once

#include <algorithm>
#include <vector>

#include "salvage/salvage.h"

namespace tramo {

// A case of the data in the target form, copied or translated.
void emitCases(const Salvage& result, const std::uint8_t* in, std::int64_t count, std::uint8_t* out);

// Writes the header, then the runs of cases in order, then the PC trailer. The first write that
// returns false ends it, leaving whatever was already written to the caller.
template <class Write>
bool emitOutput(const Salvage& result, Write&& write) {
  const std::vector<std::uint8_t> header = headerBytes(result.target, result.header);
  if (!write(header.data(), header.size())) return false;
  const std::int64_t inLength = result.shape.length(result.form), outLength = result.shape.length(result.target);
  // Without this test a case of no bytes would make the next line divide by zero.
  if (inLength > 0) {
    // About 1 MiB at a time, but at least one case: at 80 bytes a case, 13107 cases. The buffer is
    // reused, so write must finish with the bytes before returning.
    const std::int64_t batch = std::max<std::int64_t>(1, (1 << 20) / outLength);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(batch * outLength));
    for (const CaseRun& run : result.runs) {
      for (std::int64_t done = 0; done < run.count;) {
        const std::int64_t now = std::min(batch, run.count - done);
        emitCases(result, result.data + run.offset + done * inLength, now, out.data());
        if (!write(out.data(), static_cast<std::size_t>(now * outLength))) return false;
        done += now;
      }
    }
  }
  if (result.target == FileVariant::pc) {
    const std::uint8_t trailer = fileTrailerByte;
    if (!write(&trailer, 1)) return false;
  }
  return true;
}

}  // namespace tramo
