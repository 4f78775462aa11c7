// What each format holds of a number: the rest is written as missing and counted.

#include <cfloat>
#include <cmath>

#include "statfiles/stat_parts.h"

namespace tramo {

bool NumberRule::keep(double& value) const {
  bool missing = !std::isfinite(value);
  if (missing) {
    ++counts->nonFinite;
  } else if (format == StatFormat::dta && std::fabs(value) >= 0x1p1023) {
    // Stata's missing codes begin at 2^1023, and its doubles hold as
    // much below zero as above.
    missing = true;
    ++counts->statMissingCodes;
  } else if ((format == StatFormat::sav || format == StatFormat::zsav) &&
             (value == -DBL_MAX || value == DBL_MAX || value == std::nextafter(-DBL_MAX, 0.0))) {
    // SPSS's system-missing value, and HIGHEST and LOWEST, which its
    // readers take for missing too.
    missing = true;
    ++counts->systemMissing;
  } else if (format == StatFormat::xpt && value != 0 && (std::fabs(value) < 0x1p-260 || std::fabs(value) >= 0x1p249)) {
    // IBM floating point holds 16^-65 .. (1 - 16^-14) x 16^63, but
    // ReadStat's transport writer turns 2^249 and more into its largest
    // number.
    missing = true;
    ++counts->outOfRange;
  } else if (format == StatFormat::por && value != 0 && (std::fabs(value) < 1e-60 || std::fabs(value) >= 0x1p63)) {
    // ReadStat's portable writer turns a number of 2^63 or more into
    // 2^63, and writes 50 base-30 digits after the point, leading zeros
    // included: below 1e-60 too few are left.
    missing = true;
    ++counts->outOfRange;
  }
  // A negative zero is written as the plain zero of IBM floating point
  // (eight zero bytes), not as a sign bit alone that readers differ on.
  if (format == StatFormat::xpt && value == 0) value = 0;
  return !missing;
}

}  // namespace tramo
