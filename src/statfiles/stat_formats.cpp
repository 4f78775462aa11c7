// The formats by name and extension, and the warnings of a written file.

#include <strings.h>

#include "statfiles/stat_files.h"

namespace tramo {

// Translates between formats, their names and their extensions, and words the counters of a
// finished StatResult as notices. A path is reduced to its extension and then looked up here, so
// one table serves both questions. The view is copied into a string because strcasecmp needs a
// terminating zero, which a view does not promise.
std::optional<StatFormat> statFormatNamed(std::string_view name) {
  static constexpr std::pair<const char*, StatFormat> known[] = {{"dta", StatFormat::dta},
                                                                 {"sav", StatFormat::sav},
                                                                 {"zsav", StatFormat::zsav},
                                                                 {"por", StatFormat::por},
                                                                 {"xpt", StatFormat::xpt}};
  for (const auto& [word, format] : known)
    if (strcasecmp(std::string(name).c_str(), word) == 0) return format;
  return std::nullopt;
}

std::optional<StatFormat> statFormatOfPath(std::string_view path) {
  // A slash after the last dot means that the dot belongs to a directory: data.v2/survey has no
  // extension, while survey.old.dta gives dta. A name ending in a dot gives an empty word, which
  // matches nothing.
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  return statFormatNamed(path.substr(dot + 1));
}

const char* statExtension(StatFormat format) {
  switch (format) {
    case StatFormat::dta:
      return ".dta";
    case StatFormat::sav:
      return ".sav";
    case StatFormat::zsav:
      return ".zsav";
    case StatFormat::por:
      return ".por";
    case StatFormat::xpt:
      return ".xpt";
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn when
  // a new format is not handled above.
  return "";
}

// Each kind of loss gives at most one line, in a fixed order; a result without losses, cuts or
// renamings gives an empty list.
std::vector<std::string> statWarnings(const StatResult& result, StatFormat format) {
  // Only exactly 1 takes the singular, and the verb is part of the wording passed in: "1 value
  // was", "3 values were".
  auto count = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  const StatCounts& c = result.counts;
  const std::string kind = statExtension(format);
  std::vector<std::string> lines;
  if (c.nonFinite > 0)
    lines.push_back(count(c.nonFinite, "NaN or infinity was", "NaNs or infinities were") + " written as missing");
  if (c.statMissingCodes > 0)
    lines.push_back(count(c.statMissingCodes, "value was", "values were") +
                    " beyond Stata's range (8.988e307, or 1.701e38 for a float, either side of zero; its "
                    "missing codes lie above) and written as missing");
  if (c.systemMissing > 0)
    lines.push_back(count(c.systemMissing, "value was", "values were") +
                    " SPSS's system-missing value (-DBL_MAX) or its HIGHEST or LOWEST, and written as missing");
  if (c.outOfRange > 0)
    lines.push_back(
        count(c.outOfRange, "value was", "values were") +
        (format == StatFormat::por
             ? " outside what a portable file is written with (1e-60 .. 9.2e18) and written as missing"
             : " outside what a transport file is written with (5.4e-79 .. 9.0e74) and written as missing"));
  if (c.replacedBytes > 0)
    lines.push_back(count(c.replacedBytes, "text byte does", "text bytes do") + " not decode as " + result.encoding +
                    " and became U+FFFD");
  if (c.replacedControls > 0)
    lines.push_back(count(c.replacedControls, "control character", "control characters") + " in text became U+FFFD");
  if (c.unencodable > 0)
    lines.push_back(count(c.unencodable, "character", "characters") + " of text " +
                    (c.unencodable == 1 ? "has" : "have") + " no byte in " + result.written + " and became \"?\"");
  if (result.labelCut)
    lines.push_back(std::string("the file label (the first comment) was cut to ") + std::to_string(result.labelLimit) +
                    (format == StatFormat::dta ? " characters" : " bytes"));
  // Every pair is added with a comma after it and the last comma is then removed, so A.B and C.D
  // end as "A.B -> A_B, C.D -> C_D". The test for an empty list also keeps a heading without names
  // from being shown.
  if (!result.renamed.empty()) {
    std::string line = count(static_cast<std::int64_t>(result.renamed.size()), "variable was", "variables were") +
                       " renamed by the " + kind + " name rules (the stored name is the label):";
    for (const auto& [stored, written] : result.renamed) line += " " + stored + " -> " + written + ",";
    line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tramo
