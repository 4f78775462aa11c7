// The command line of each command, read by getopt_long: --opt=value and
// --opt value, -oDIR and -o DIR, options mixed with files, "--" ending the
// options, values in any case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format/system_file.h"

namespace tramo {

enum class Command { info, convert, exportTable };

struct Options {
  bool help = false;                  // -h, --help
  bool quiet = false;                 // -q, --quiet: no progress bar, no summary, no notices
  bool json = false;                  // info --json
  bool force = false;                 // convert/export -f, --force
  std::optional<FileVariant> target;  // convert --to
  char delimiter = ',';               // export --format csv|tsv
  std::optional<std::string> output;  // convert/export -o; "-" is standard output
  std::vector<std::string> files;
};

// Reads the arguments after the command's name. Returns an empty text when
// they were understood, otherwise what is wrong, for the usage message.
[[nodiscard]] std::string parseOptions(Command command, const std::vector<std::string>& args, Options& options);

}  // namespace tramo
