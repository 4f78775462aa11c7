#include "session/selection.h"

#include "screen/screen.h"

namespace tramo {

namespace {

constexpr int nameColumnWidth = 30;
constexpr int verdictColumnWidth = 15;

}  // namespace

std::string completeMatchString(std::string_view text) {
  std::string pattern(text.substr(0, maxMatchStringLength));
  if (pattern.find('.') == std::string::npos) {
    pattern += ".VTB";
    if (pattern.size() > maxMatchStringLength) pattern.resize(maxMatchStringLength);
  }
  return pattern;
}

void collectMatchingNames(Dos& dos, std::string_view pattern, MatchList& candidates) {
  candidates.names.clear();
  SearchRecord search;
  int status = findFirst(dos, pattern, attributeArchive, search);
  while (status == 0 && candidates.names.size() < maxMatchNames) {
    candidates.names.push_back(search.name);
    status = findNext(dos, search);
  }
}

void selectSourceFiles(Console& console, Dos& dos, FileVariant source, MatchList& matches) {
  clearWindow(console);
  endLine(console);
  writeTextLine(console, "   Enter a match string. You may use wildcards. Examples:");
  writeTextLine(console, "       *.VTB         for the all VORTAB files in current directory");
  writeTextLine(console, "       MYFILE*.*     for all files beginning with MYFILE");
  writeTextLine(console, "       MYFILE.VTB    for the file MYFILE.VTB");
  writeTextLine(console, "       MYFILE        for the file MYFILE.VTB");
  endLine(console);
  writeText(console, "   Enter match string: ");
  std::string typed = readLine(console, static_cast<int>(maxMatchStringLength));  // ends the line
  endLine(console);
  writeTextLine(console, "   Only valid files will be translated.");
  writeTextLine(console, "   Checking filetype and file integrity of all matching files.");
  endLine(console);
  writeText(console, "FileName", nameColumnWidth);
  writeText(console, "GOOD FILE?", verdictColumnWidth);
  endLine(console);
  endLine(console);

  MatchList candidates;
  collectMatchingNames(dos, completeMatchString(typed), candidates);
  matches.names.clear();

  if (candidates.names.size() == maxMatchNames) {
    // The search stops on reaching the limit, so exactly 500 matches say
    // this too: there is no telling whether more would have followed.
    writeText(console, "More than ");
    writeText(console, static_cast<int>(maxMatchNames));
    writeText(console, " files matched your search string.");
    endLine(console);
    writeText(console, "Only the first ");
    writeText(console, static_cast<int>(maxMatchNames));
    writeText(console, " files will be searched.");
    endLine(console);
  }

  // Each row goes out as soon as its check is done: the table is the
  // progress display of the pass.
  for (const std::string& name : candidates.names) {
    bool valid = isValidFile(dos, source, name);
    writeText(console, name, nameColumnWidth);
    writeText(console, valid, verdictColumnWidth);
    endLine(console);
    stayVisible(console);
    if (valid) matches.names.push_back(name);
  }

  writeText(console, "Press any key to continue...");
  readKey(console);
}

}  // namespace tramo
