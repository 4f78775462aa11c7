// File selection and validity pass: the match string, the table of checks,
// and the list of valid source files that the driver translates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "platform/terminal/console.h"

namespace tramo {

inline constexpr std::size_t maxMatchNames = 500;
inline constexpr std::size_t maxMatchStringLength = 12;

// Bare names of the current directory, in directory-search order, at most
// maxMatchNames. Serves as the candidate list and as the list of valid files.
// For the valid files, `entries` holds beside each name the host entry the
// validity pass judged: the transfer works on that entry, never on the name
// looked up again.
struct MatchList {
  std::vector<std::string> names;
  std::vector<EntryBinding> entries;
};

// Judges one candidate of the current directory `directory` in the source
// form and binds it: a file whose host size is 0 is not valid and is not
// opened, nor is anything that is no regular file (a FIFO, a device).
[[nodiscard]] bool judgeCandidate(Dos& dos, const std::shared_ptr<DirectoryHandle>& directory, FileVariant source,
                                  const std::string& name, EntryBinding& binding);

// The match string as searched: ".VTB" appended, then cut to 12 characters,
// when it holds no period.
std::string completeMatchString(std::string_view text);

// The directory search for ordinary files; stops silently at 500 names.
// Returns 0, or the DOS code of a directory that could not be read.
[[nodiscard]] int collectMatchingNames(Dos& dos, std::string_view pattern, MatchList& candidates);

// The whole dialogue: asks for the match string, checks every candidate in
// the source form, shows the table and waits for a key. No Esc exit.
void selectSourceFiles(Console& console, Dos& dos, FileVariant source, MatchList& matches);

}  // namespace tramo
