// Reading exported files back with the readers of each format (read_back.py:
// pandas; read_back.R: haven; read_back_pspp.py: PSPP), for the tests of
// vtbtool export --format.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tramo::test {

inline const std::filesystem::path readers = std::filesystem::path(__FILE__).parent_path();

// A file as a reader gave it back (see read_back.py).
struct ReadBack {
  bool ok = false;
  std::string said;  // everything the reader printed, for messages
  std::string label;
  std::vector<std::string> notes;
  std::vector<std::string> names, labels, types;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> warnings;  // PSPP: what it warned of
};

inline std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

// Each file as `reader` ("pandas", "haven" or "pspp") gives it back, by
// path: one reader process for all of them (pandas: one for each kind of
// file).
inline std::map<std::string, ReadBack> readAll(const std::string& reader,
                                               const std::vector<std::filesystem::path>& files) {
  std::map<std::string, std::string> commands;  // by kind
  for (const std::filesystem::path& file : files) {
    const bool stata = file.extension() == ".dta";
    std::string& command = commands[reader != "pandas" ? reader : stata ? "stata" : "xport"];
    if (command.empty())
      command = reader == "haven" ? "Rscript '" + (readers / "read_back.R").string() + "'"
                : reader == "pspp"
                    ? "/usr/bin/python3 '" + (readers / "read_back_pspp.py").string() + "'"
                    : "/usr/bin/python3 '" + (readers / "read_back.py").string() + "' " + (stata ? "stata" : "xport");
    command += " '" + file.string() + "'";
  }
  std::map<std::string, ReadBack> backs;
  for (const auto& [kind, command] : commands) {
    const std::filesystem::path out = files.front().string() + "." + kind;
    const bool ok = std::system((command + " >'" + out.string() + "' 2>&1").c_str()) == 0;
    const std::string said = slurp(out);
    std::filesystem::remove(out);
    std::stringstream lines(said);
    ReadBack* back = nullptr;
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f = fieldsOf(line);
      if (f.size() == 2 && f[0] == "F") {
        back = &backs[f[1]];
        back->ok = ok;
        back->said = said;
      }
      if (f.empty() || back == nullptr) continue;
      if (f[0] == "L") back->label = f.size() > 1 ? f[1] : "";
      if (f[0] == "N") back->notes.push_back(f.size() > 1 ? f[1] : "");
      if (f[0] == "C" && f.size() == 4) {
        back->names.push_back(f[1]);
        back->labels.push_back(f[2]);
        back->types.push_back(f[3]);
      }
      if (f[0] == "R") back->rows.emplace_back(f.begin() + 1, f.end());
      if (f[0] == "W") back->warnings.push_back(f.size() > 1 ? f[1] : "");
    }
    for (const std::filesystem::path& file : files)
      if (!backs.contains(file.string())) backs[file.string()].said = said;  // read by no reader: ok stays false
  }
  return backs;
}

inline ReadBack readBack(const std::string& reader, const std::filesystem::path& file) {
  return readAll(reader, {file})[file.string()];
}

}  // namespace tramo::test
