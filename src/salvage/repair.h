// Repairs of a header whose fields contradict the rest of the file: each
// other reading of one field is tried, and the header is repaired only when
// exactly one reading makes the file whole.
#pragma once

#include "salvage/salvage.h"

namespace tramo {

// Tries the readings on `result.data`. Returns true when one fits: the
// header, its length, the shape, the form and the repairs are then set. Else
// `result.refusal` says why (the readings that fit, or none).
bool repairHeader(Salvage& result);

// True when the data is whole under this header: the cases fill it exactly
// and, for a PC file, frame and end with the trailer byte.
bool dataFits(FileVariant form, const SystemFileHeader& header, std::int64_t headerLength, const std::uint8_t* data,
              std::int64_t size);

}  // namespace tramo
