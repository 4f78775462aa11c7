// The command line of each command, read by getopt_long: --opt=value and
// --opt value, -oDIR and -o DIR, options mixed with files, "--" ending the
// options, values in any case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/system_file.h"
#include "statfiles/stat_files.h"

namespace tramo {

enum class Command { info, convert, exportTable, salvage };

// The kinds of table export writes.
enum class TableFormat { csv, tsv, jsonLines };

struct Options {
  bool help = false;                  // -h, --help
  bool quiet = false;                 // -q, --quiet: no progress bar, no summary, no notices
  bool json = false;                  // info --json
  bool force = false;                 // convert/export -f, --force
  bool skipExisting = false;          // convert/export --skip-existing: an existing output counts as done
  std::optional<FileVariant> target;  // convert --to
  bool recodeText = false;            // convert --recode-text
  std::optional<std::string> output;  // convert/export -o; "-" is standard output
  // export and info: how text is decoded.
  std::optional<std::string> encoding;  // --encoding NAME (checked when parsed); none: by the form
  bool raw = false;                     // --raw: text bytes as stored
  // export only.
  TableFormat format = TableFormat::csv;            // --format csv|tsv|json
  std::optional<StatFormat> statFormat;             // --format dta|sav|zsav|por|xpt: instead of a table
  bool rawNames = false;                            // --raw-names: the header row as stored
  bool lf = false;                                  // --lf: CSV with LF line ends
  std::string na;                                   // --na TEXT: a missing value (empty by default)
  bool nanAsString = false;                         // --nan-as-string: JSON writes "nan", "inf", "-inf"
  bool exactNan = false;                            // --exact-nan: JSON Lines, a NaN with a payload as its bits
  bool tsvEscapes = false;                          // --tsv-escapes: TSV with \t, \n, \r, \\ and no quoting
  std::optional<std::vector<std::string>> columns;  // --columns A,B,... and --column NAME, in order
  std::int64_t offset = 0;                          // --offset N: cases skipped
  std::optional<std::int64_t> limit;                // --limit N: cases written at most
  std::optional<std::string> codebook;              // --codebook FILE
  int threads = 0;                                  // --threads N; 0: one per core
  int jobs = 1;                                     // --jobs N: inputs worked on at once; 0: one per core
  // salvage only.
  std::optional<std::string> report;  // --report FILE.json
  bool dropZeroSectors = false;       // --drop-zero-sectors
  std::vector<std::string> files;
};

// Reads the arguments after the command's name. Returns an empty text when
// they were understood, otherwise what is wrong, for the usage message.
[[nodiscard]] std::string parseOptions(Command command, const std::vector<std::string>& args, Options& options);

}  // namespace tramo
