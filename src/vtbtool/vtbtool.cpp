#include "vtbtool/vtbtool.h"

#include <cerrno>
#include <cstring>

#include "vtbtool/commands.h"
#include "vtbtool/stop.h"

namespace tramo {

const char* const usageText =
    "usage: vtbtool info [--json] [--encoding NAME|--raw] FILE...\n"
    "       vtbtool convert [--to pc|mac] [--recode-text] [-o DIR|-] [-f] [-q] FILE...\n"
    "       vtbtool export [--format csv|tsv|json|dta|sav|zsav|por|xpt] [OPTIONS] [-o OUT|DIR|-] [-f] FILE...\n"
    "       vtbtool COMMAND --help | vtbtool --help | vtbtool --version\n";

namespace {

const char* const infoHelp =
    "usage: vtbtool info [--json] [--encoding NAME|--raw] FILE...\n"
    "\n"
    "Form, header values, comments, variables and whole cases of each FILE\n"
    "(- is standard input).\n"
    "\n"
    "      --json           the same as one JSON array, a failed file included\n"
    "      --encoding NAME  decode names and comments as NAME: cp437, macroman,\n"
    "                       cp850, latin1, cp1252, utf-8 (default: by the form)\n"
    "      --raw            the bytes as stored\n"
    "  -q, --quiet          no warnings\n"
    "  -h, --help           this help\n";

const char* const convertHelp =
    "usage: vtbtool convert [--to pc|mac] [--recode-text] [-o DIR|-] [-f] [-q] FILE...\n"
    "\n"
    "Translate each FILE into the other form, under its own name in DIR.\n"
    "\n"
    "      --to pc|mac  the target form: a file in the other form is read as that\n"
    "                   form; one already in the target form is skipped\n"
    "      --recode-text  recode text from the source form's code page to the\n"
    "                   target's (Mac OS Roman <-> code page 437)\n"
    "  -o, --output DIR write into DIR (made when missing; default: the current\n"
    "                   directory); - writes the one FILE to standard output,\n"
    "                   and FILE - (standard input) needs -o -\n"
    "  -f, --force      replace existing files\n"
    "  -q, --quiet      no progress bar, no notices, no summary\n"
    "  -h, --help       this help\n";

const char* const exportHelp =
    "usage: vtbtool export [--format csv|tsv|json|dta|sav|zsav|por|xpt] [OPTIONS] [-o OUT|DIR|-] [-f] FILE...\n"
    "\n"
    "The cases of each FILE as a table (- is standard input).\n"
    "\n"
    "      --format F       csv (RFC 4180, CRLF), tsv (escapes, LF) or json (JSON Lines);\n"
    "                       dta (Stata), sav, zsav, por (SPSS) or xpt (SAS transport),\n"
    "                       which take --encoding, --columns, --offset and --limit\n"
    "      --lf             CSV with LF line ends\n"
    "      --encoding NAME  decode text as NAME: cp437, macroman, cp850, latin1,\n"
    "                       cp1252, utf-8 (default: cp437 for PC files, macroman\n"
    "                       for Macintosh files)\n"
    "      --raw            text bytes as stored\n"
    "      --raw-names      variable names as stored, not made clean and unique\n"
    "      --na TEXT        a missing value as TEXT (default: an empty field)\n"
    "      --nan-as-string  JSON: NaN and infinities as \"nan\", \"inf\", \"-inf\"\n"
    "      --exact-nan      a NaN with a payload as its bits (0x7ff0000000000001)\n"
    "      --columns A,B    these columns, in this order\n"
    "      --offset N       skip the first N cases\n"
    "      --limit N        write at most N cases\n"
    "      --codebook FILE  the metadata of each FILE as JSON into FILE\n"
    "      --threads N      format on N threads (default: one per core)\n"
    "  -o, --output OUT write to the file OUT; into the directory DIR one table\n"
    "                   per FILE (SURVEY.csv for SURVEY.VTB); - or none: standard\n"
    "                   output, for one FILE\n"
    "  -f, --force      replace existing files\n"
    "  -q, --quiet      no progress bar, no warnings\n"
    "  -h, --help       this help\n";

const char* const helpText =
    "\n"
    "Inspect, convert and export the system files of the statistics package,\n"
    "in PC or Macintosh form.\n"
    "\n"
    "  info      form, header values, comments, variables and whole cases of each FILE\n"
    "  convert   translate each FILE into the other form (or the one given)\n"
    "  export    the cases of each FILE as a table: CSV, TSV or JSON Lines, or\n"
    "            a Stata, SPSS or SAS transport file\n"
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
