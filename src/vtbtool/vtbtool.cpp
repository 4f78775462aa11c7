#include "vtbtool/vtbtool.h"

#include <cerrno>
#include <cstring>

#include "vtbtool/commands.h"
#include "vtbtool/stop.h"

namespace tramo {

const char* const usageText =
    "usage: vtbtool info [--json] FILE...\n"
    "       vtbtool convert [--to pc|mac] [-o DIR|-] [-f] [-q] FILE...\n"
    "       vtbtool export [--format csv|tsv] [-o OUT|-] [-f] FILE\n"
    "       vtbtool COMMAND --help | vtbtool --help | vtbtool --version\n";

namespace {

const char* const infoHelp =
    "usage: vtbtool info [--json] FILE...\n"
    "\n"
    "Form, header values, comments, variables and whole cases of each FILE.\n"
    "\n"
    "      --json       the same as one JSON array, a failed file included\n"
    "  -q, --quiet      (accepted; info prints no progress)\n"
    "  -h, --help       this help\n";

const char* const convertHelp =
    "usage: vtbtool convert [--to pc|mac] [-o DIR|-] [-f] [-q] FILE...\n"
    "\n"
    "Translate each FILE into the other form, under its own name in DIR.\n"
    "\n"
    "      --to pc|mac  the target form: a file in the other form is read as that\n"
    "                   form; one already in the target form is skipped\n"
    "  -o, --output DIR write into DIR (made when missing; default: the current\n"
    "                   directory); - writes the one FILE to standard output\n"
    "  -f, --force      replace existing files\n"
    "  -q, --quiet      no progress bar, no notices, no summary\n"
    "  -h, --help       this help\n";

const char* const exportHelp =
    "usage: vtbtool export [--format csv|tsv] [-o OUT|-] [-f] FILE\n"
    "\n"
    "The cases of FILE as a table with a header row of variable names.\n"
    "\n"
    "      --format csv|tsv  comma- (default) or tab-separated\n"
    "  -o, --output OUT write to the file OUT (- or none: standard output)\n"
    "  -f, --force      replace an existing OUT\n"
    "  -q, --quiet      (accepted; export prints no progress)\n"
    "  -h, --help       this help\n";

const char* const helpText =
    "\n"
    "Inspect, convert and export the system files of the statistics package,\n"
    "in PC or Macintosh form.\n"
    "\n"
    "  info      form, header values, comments, variables and whole cases of each FILE\n"
    "  convert   translate each FILE into the other form (or the one given)\n"
    "  export    the cases of FILE as a table with a header row of variable names\n"
    "\n"
    "'vtbtool COMMAND --help' lists the options of a command.\n"
    "Exit status: 0 when every file succeeded, 1 when some file failed, 2 for a usage\n"
    "error; a run stopped by a signal ends by that signal.\n";

int runCommand(Tool& tool, const std::vector<std::string>& args) {
  if (args.empty()) return usage(tool, "no command given");
  const std::string& word = args[0];
  if (word == "--help" || word == "-h") {
    putf(tool.out, "%s%s", usageText, helpText);
    return exitSuccess;
  }
  if (word == "--version") {
    putf(tool.out, "vtbtool %s\n", TRAMO_VERSION);
    return exitSuccess;
  }
  Command command;
  const char* help;
  if (word == "info") {
    command = Command::info;
    help = infoHelp;
  } else if (word == "convert") {
    command = Command::convert;
    help = convertHelp;
  } else if (word == "export") {
    command = Command::exportTable;
    help = exportHelp;
  } else {
    return usage(tool, "unknown command " + word);
  }
  Options options;
  if (std::string wrong = parseOptions(command, {args.begin() + 1, args.end()}, options); !wrong.empty())
    return usage(tool, wrong);
  if (options.help) {
    put(tool.out, help);
    return exitSuccess;
  }
  tool.quiet = options.quiet;
  switch (command) {
    case Command::info:
      return runInfo(tool, options);
    case Command::convert:
      return runConvert(tool, options);
    case Command::exportTable:
      return runExport(tool, options);
  }
  return exitUsage;
}

}  // namespace

int runVtbtool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Tool tool{Output{out}, err};
  int status = runCommand(tool, args);
  if (!flushOutput(tool.out) && stopSignal() == 0) {
    std::fprintf(err, "vtbtool: standard output: %s\n", std::strerror(tool.out.error));
    if (status == exitSuccess) status = exitSomeFileFailed;
  }
  return status;
}

}  // namespace tramo
