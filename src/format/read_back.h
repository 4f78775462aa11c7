// Whether a value written into a system file reads back as given: the one
// rule every writer (the Python module, the R package) refuses values by.
// Each check returns why the value would come back otherwise, in words, or
// nullptr when it comes back as it is.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/system_file.h"

namespace tramo {

// A double written with `precision` 2 (8 bytes) or 1 (4 bytes) in `form`.
// NaN is no concern here: the writer decides what a missing value is.
[[nodiscard]] const char* doubleReadBackProblem(double value, FileVariant form, int precision);
// The same for a long double (float128 and the like).
[[nodiscard]] const char* longDoubleReadBackProblem(long double value, FileVariant form, int precision);
// An integer, which is stored as a double (or a single).
[[nodiscard]] const char* integerReadBackProblem(std::int64_t value, FileVariant form, int precision);
[[nodiscard]] const char* unsignedReadBackProblem(std::uint64_t value, FileVariant form, int precision);
// Text (UTF-8) as a character value: the readers replace every control
// character but TAB, LF and CR (isReplacedControl).
[[nodiscard]] const char* textReadBackProblem(std::string_view utf8);

}  // namespace tramo
