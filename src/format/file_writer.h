// Writing a new system file from values held elsewhere (the Python
// module): a header put together from names, kinds and comments, then the
// cases, through the format library's header and case writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/names.h"
#include "format/system_file.h"
#include "format/text.h"
#include "platform/dos/dos.h"

namespace tramo {

// Sets the comment records of a header from texts, each encoded and padded
// with blanks to 72 bytes. The last record must begin with "$": a text
// list whose last text does not is closed with a record holding "$" alone;
// a "$" at the start of an earlier text would end the comments there and is
// refused. Returns the problem in words, empty on success.
std::string setComments(SystemFileHeader& header, TextEncoder& encoder, const std::vector<std::string>& comments);

// Sets the variables of a header (names in order, each numeric or
// character) and counts both kinds; a name may be given once only. A case
// holds its numeric values first, whatever the order of the names.
std::string setVariables(SystemFileHeader& header, TextEncoder& encoder, const std::vector<std::string>& names,
                         const std::vector<bool>& character);

// Writes a file of `form`: the header, then `caseCount` cases, each filled
// into the buffer by `fillCase(index, buffer)` (numeric values with
// storeDoubleBits, storeMissing or storeSingleBits; character values as
// their 12 bytes), then the PC trailer byte. `fillCase` returns false to
// stop the writing (the caller's own error), and the result is then -1.
// Returns 0, or the DOS code of the step that failed; what was written is
// then left for the caller to remove.
[[nodiscard]] int writeSystemFile(Dos& dos, FileVariant form, std::string_view dosName, const SystemFileHeader& header,
                                  std::int64_t caseCount,
                                  const std::function<bool(std::int64_t, CaseBuffer&)>& fillCase);

}  // namespace tramo
