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

int collectMatchingNames(Dos& dos, std::string_view pattern, MatchList& candidates) {
  candidates.names.clear();
  candidates.entries.clear();
  SearchRecord search;
  int status = findFirst(dos, pattern, attributeArchive, search);
  while (status == 0 && candidates.names.size() < maxMatchNames) {
    candidates.names.push_back(search.name);
    status = findNext(dos, search);
  }
  // No match, or a directory or path that is not there, leaves the list
  // empty as the search found it; any other failure is no empty directory.
  return status == 0 || status == dosNoMoreFiles || status == dosFileNotFound || status == dosPathNotFound ? 0 : status;
}

bool judgeCandidate(Dos& dos, const std::shared_ptr<DirectoryHandle>& directory, FileVariant source,
                    const std::string& name, EntryBinding& binding) {
  auto facts = bindEntry(dos, directory, name);
  // A header is never empty (and /proc files say 0 whatever they hold);
  // FIFOs and devices are never read: a read could wait for ever or take
  // what it reads away from others.
  if (!facts || !facts->isOrdinary || facts->size <= 0) return false;
  bindName(dos, name, facts->binding);
  bool valid = isValidFile(dos, source, name);
  unbindName(dos, name);
  if (valid) binding = std::move(facts->binding);
  return valid;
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
  if (int code = collectMatchingNames(dos, completeMatchString(typed), candidates)) showFatalError(console, code);
  matches.names.clear();
  matches.entries.clear();
  // The directory the names were found in, held for the whole session.
  auto directory = openDirectoryHandle(dos, ".");
  if (int code = ioResult(dos); !directory) showFatalError(console, code != 0 ? code : dosPathNotFound);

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
    EntryBinding binding;
    bool valid = judgeCandidate(dos, directory, source, name, binding);
    writeText(console, name, nameColumnWidth);
    writeText(console, valid, verdictColumnWidth);
    endLine(console);
    stayVisible(console);
    if (valid) {
      matches.names.push_back(name);
      matches.entries.push_back(std::move(binding));
    }
  }

  writeText(console, "Press any key to continue...");
  readKey(console);
}

}  // namespace tramo
