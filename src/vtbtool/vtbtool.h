// vtbtool: system files from the command line. Inspection (info), batch
// conversion without a dialogue (convert) and export of the cases as a
// table (export), all on the format library the interactive program uses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tramo {

inline constexpr int exitSuccess = 0;
inline constexpr int exitSomeFileFailed = 1;
inline constexpr int exitUsage = 2;

// The usage lines of every command.
extern const std::string usageText;

// Runs one command line (without the program name). Data goes to `out`,
// which is flushed and checked at the end; messages go to `err` as
// "vtbtool: NAME: reason". Returns the exit status. When a stopping signal
// ended the run (see stop.h), the caller ends the program by it.
int runVtbtool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tramo
