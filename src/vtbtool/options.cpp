#include "vtbtool/options.h"

#include <getopt.h>
#include <strings.h>

namespace tramo {

namespace {

enum LongOnly { json = 256, to, format };

const option infoOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, json},
    {nullptr, 0, nullptr, 0},
};
const option convertOptions[] = {
    {"help", no_argument, nullptr, 'h'},    {"quiet", no_argument, nullptr, 'q'},
    {"to", required_argument, nullptr, to}, {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},   {nullptr, 0, nullptr, 0},
};
const option exportOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"format", required_argument, nullptr, format},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {nullptr, 0, nullptr, 0},
};

const char* commandName(Command command) {
  switch (command) {
    case Command::info:
      return "info";
    case Command::convert:
      return "convert";
    case Command::exportTable:
      return "export";
  }
  return "";
}

}  // namespace

std::string parseOptions(Command command, const std::vector<std::string>& args, Options& options) {
  const std::string prefix = std::string(commandName(command)) + ": ";
  const option* table = command == Command::info      ? infoOptions
                        : command == Command::convert ? convertOptions
                                                      : exportOptions;
  // ":" first: a missing value is told apart from an unknown option.
  const char* shortOptions = command == Command::info ? ":hq" : ":hqo:f";
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(commandName(command));
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  optind = 0;  // a fresh scan (GNU)
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv.data(), shortOptions, table, nullptr);
    if (c == -1) break;
    std::string word = argv[static_cast<std::size_t>(optind - 1)];
    switch (c) {
      case 'h':
        options.help = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'o':
        options.output = optarg;
        break;
      case json:
        options.json = true;
        break;
      case to:
        if (strcasecmp(optarg, "pc") == 0)
          options.target = FileVariant::pc;
        else if (strcasecmp(optarg, "mac") == 0)
          options.target = FileVariant::mac;
        else
          return prefix + "--to takes pc or mac, not " + optarg;
        break;
      case format:
        if (strcasecmp(optarg, "csv") == 0)
          options.delimiter = ',';
        else if (strcasecmp(optarg, "tsv") == 0)
          options.delimiter = '\t';
        else
          return prefix + "--format takes csv or tsv, not " + optarg;
        break;
      case ':':
        return prefix + word + " needs a value";
      default:
        if (word.starts_with("--")) {
          // getopt names the long option in optopt when it got a value it takes none of.
          std::string name = word.substr(0, word.find('='));
          return prefix + (optopt != 0 ? name + " takes no value" : "unknown option " + name);
        }
        // An unknown short option sits inside its word ("-x" of "-qx").
        return prefix + "unknown option -" + static_cast<char>(optopt);
    }
  }
  for (int i = optind; i < argc; ++i) options.files.push_back(argv[static_cast<std::size_t>(i)]);
  return {};
}

}  // namespace tramo
