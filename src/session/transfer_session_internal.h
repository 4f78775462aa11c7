// What the transfer session's loop and its publication glue share: the
// session's state and the steps that take one destination from its
// temporary file to its name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "format/translate_file.h"
#include "platform/dos/dos.h"
#include "platform/publication/publication.h"
#include "platform/terminal/console.h"
#include "session/progress.h"
#include "session/selection.h"
#include "session/transfer_settings.h"

namespace tramo::transfer {

// What one session keeps. The header and the case buffer serve every file
// in turn, allocated before anything is written; nothing is allocated per
// case.
struct Session {
  Console& console;
  Dos& dos;
  FileVariant source;
  FileVariant target;
  TransferSettings settings;
  MatchList matches;
  std::unique_ptr<TranslationWork> work;
  ProgressNotices notices;
  // The destination directory, held open from the start of the transfers:
  // every destination is written in it under a temporary file and then
  // given its source's host name.
  std::shared_ptr<DirectoryHandle> destinationDirectory;
  OutputDirectory output;  // the same directory, for the temporary files
  bool outputOfAnotherUser =
      false;                  // the walk to it was refused: what is written there, another user could read or swap
  std::string outputRefusal;  // why, in words
  // The process's umask, read at the session's first output rather than
  // once for every output.
  std::optional<mode_t> umask;
};

// Where one file is written until it takes its name, and how it takes it.
struct PendingOutput {
  TemporaryOutput file;
  bool replace = false;  // a file was at the name when the user was asked
  mode_t sourceMode = 0666;
  SourceAccess sourceAccess;  // who may read the source
  bool sourceAccessKnown = false;
};

// The source as it was when reading began, on a descriptor of its own
// (for reading only), to be compared after its last read.
struct SourceWatch {
  int fd = -1;
  SourceFingerprint print;
  struct stat info {};  // as the watch began
  mode_t mode = 0666;
  bool taken = false;
  SourceWatch() = default;
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;
  ~SourceWatch() {
    if (fd >= 0) ::close(fd);
  }
};

// The names of the file being translated, bound to their host entries for
// as long as the file takes.
struct BoundNames {
  Dos& dos;
  std::string source, destination;
  ~BoundNames() {
    unbindName(dos, source);
    if (!destination.empty()) unbindName(dos, destination);
  }
};

inline void tell(Session& s, const std::string& text) { showNotice(s.console, s.notices, text); }

// The directory's status now, for the listing cache (all zero when unknown).
struct stat directoryStatus(const Session& s);

// Opens a descriptor of the source's own for reading and notes what the
// file is as reading begins. Without it (the file cannot be opened now)
// the translation's own open says why.
void watchSource(const EntryBinding& source, SourceWatch& watch);

// Creates the temporary file that the destination's header is written to
// and binds the destination's name to it. When it cannot be made (or the
// file at the name may not be written), the name is bound to no directory:
// the header's create then fails as a create that fails always has.
void prepareOutput(Session& s, const EntryBinding& source, const std::string& destinationPath, PendingOutput& pending);

// Removes the temporary file, telling the listing cache.
void discardOutput(Session& s, PendingOutput& pending);

// Syncs the file written and gives it its name. True when it has it; false
// when it was skipped with a notice, nothing changed under the name. A
// failure of the disk ends the program on the fatal error screen, unless
// `quiet` (the program is ending already).
bool publishOutput(Session& s, const std::string& sourceName, const EntryBinding& source, PendingOutput& pending,
                   bool quiet);

}  // namespace tramo::transfer
