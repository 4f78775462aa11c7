// The files vtbtool export writes its tables and its codebook into, each
// written under a temporary file in its directory and published whole.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/publication/publication.h"
#include "vtbtool/messages.h"
#include "vtbtool/options.h"
#include "vtbtool/source.h"
#include "vtbtool/vtbtool.h"

namespace tramo {

// A table file, written under a temporary name in its directory.
struct TableFile {
  OutputDirectory ownDirectory;
  OutputDirectory* directory = nullptr;
  std::string name;
  std::string shown;  // the path as messages give it
  TemporaryOutput temporary;
  Output output;
  ~TableFile() {
    if (output.file) std::fclose(output.file);
  }
};

// Prepares `name` in `directory` for a table; returns the reason it cannot
// be, or empty.
std::string openTableIn(OutputDirectory& directory, const std::string& name, const SourceFile& source, bool force,
                        TableFile& table);

// The output of `SURVEY.VTB` in a directory: `SURVEY.csv`.
std::string tableNameFor(const std::string& argument, TableFormat format);

// Publishes the codebook at the path --codebook gives (or writes it to
// standard output for "-"): a JSON array of `entries`, one object per file
// exported.
void writeCodebook(Tool& tool, const Options& options, const std::vector<std::string>& entries);

}  // namespace tramo
