// Stata (.dta), SPSS (.sav, .zsav, .por) and SAS transport (.xpt) files made
// from system files, written by ReadStat's writer; no byte of these formats
// is laid out here.
//
// A library of its own beside the format library, which stays free of
// ReadStat: it reads cases through the format library and knows nothing of
// a console, so that vtbtool export and the Python module's export write
// these files through this one code.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/system_file.h"
#include "platform/dos/dos.h"

namespace tramo {

enum class StatFormat { dta, sav, zsav, por, xpt };

// "dta", "sav", "zsav", "por" or "xpt", in any case; nothing for another.
[[nodiscard]] std::optional<StatFormat> statFormatNamed(std::string_view name);
// The format a file name's extension names ("survey.dta"); nothing for another.
[[nodiscard]] std::optional<StatFormat> statFormatOfPath(std::string_view path);
// The extension of its files, with its dot: ".dta".
const char* statExtension(StatFormat format);

// The names a format is given for clean names: cut to its length, its
// characters only (a bad first character gets "_" or "V" before it), no
// reserved word (it gets "_" after it) and no reserved form (Stata's "str"
// and a digit: "_" before it), unique after every change (the suffix rule
// of the clean names: "_2", "_3", ...).
std::vector<std::string> statNames(StatFormat format, const std::vector<std::string>& cleanNames);

// The most rows ReadStat's writer can count.
inline constexpr std::int64_t maxStatRows = 2147483647;

// An open system file to read the cases of.
struct StatSource {
  Dos* dos = nullptr;
  std::string dosPath;  // leads to the file on `dos`
  FileVariant form = FileVariant::pc;
  SystemFileHeader header;  // of a valid file of that form
  std::int64_t size = 0;
};

// What to write.
struct StatRequest {
  StatFormat format = StatFormat::dta;
  // How the file's text is decoded; none: by its form. For .xpt also the
  // encoding the text is written in (Windows-1252 when none).
  std::optional<std::string> encoding;
  std::optional<std::vector<std::string>> columns;  // clean names, in the order wanted; none: all
  std::int64_t offset = 0;                          // cases skipped
  std::optional<std::int64_t> limit;                // cases written at most
  std::function<bool()> stopped;                    // asked after each case: true ends the writing
  std::int64_t timestamp = 0;                       // when the file says it was made (seconds since 1970); 0: now
};

// Values and characters that the format could not hold as they were.
struct StatCounts {
  std::int64_t nonFinite = 0;         // NaN or infinity, written as missing
  std::int64_t statMissingCodes = 0;  // .dta: beyond Stata's range, where its missing codes lie
  std::int64_t systemMissing = 0;     // .sav/.zsav: -DBL_MAX (system-missing), DBL_MAX and LOWEST
  std::int64_t outOfRange = 0;        // .xpt: beyond 2^-260 .. 2^249; .por: beyond 1e-60 .. 2^63
  std::int64_t replacedBytes = 0;     // text bytes that did not decode (U+FFFD)
  std::int64_t replacedControls = 0;  // control characters in text (U+FFFD)
  std::int64_t unencodable = 0;       // .xpt/.por: characters the written encoding lacks, as "?"
};

struct StatResult {
  enum class Failure {
    none,
    request,      // an unknown column or encoding: `problem` says which
    tooManyRows,  // more rows than ReadStat counts
    read,         // reading the source failed: `ioResult`
    write,        // writing the output failed: `hostError`
    library,      // ReadStat refused: `problem` in its words
    stopped,      // `stopped` said so
  } failure = Failure::none;
  std::string problem;
  int ioResult = 0;
  int hostError = 0;
  std::int64_t rows = 0;     // rows written
  bool sourceEnded = false;  // the file ends inside a case; the whole cases before it were written
  StatCounts counts;
  std::string encoding;  // the encoding the text was decoded with
  std::string written;   // .xpt/.por: the encoding the text was written in
  // Each variable whose written name is not its stored one (beyond case,
  // where the format ignores case): stored, written.
  std::vector<std::pair<std::string, std::string>> renamed;
  bool labelCut = false;       // the first comment did not fit the file label
  std::size_t labelLimit = 0;  // the file label's limit (Stata: characters; otherwise bytes)
};

// Writes the file's cases into `outputFd` (a new, empty file). The file is
// read twice: once for the row count and the widths of its text, once for
// the values.
[[nodiscard]] StatResult writeStatFile(const StatSource& source, const StatRequest& request, int outputFd);

// The warnings of a written file, one line each ("3 NaNs or infinities were
// written as missing"), for the notices of the callers.
std::vector<std::string> statWarnings(const StatResult& result, StatFormat format);

}  // namespace tramo
