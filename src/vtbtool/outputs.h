// vtbtool's outputs on the publication component (platform/publication.h):
// the words of its refusals and failures, the modes its outputs get, and
// the scratch files it stages data in.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/publication/publication.h"
#include "vtbtool/made_directories.h"
#include "vtbtool/messages.h"

namespace tramo {

// An unnamed file (or, where /proc is missing, a locked hidden one removed
// at the end) in $TMPDIR or /tmp, readable by this user only: data on its
// way to standard output, or a stream copied to be read as a file.
struct StagingFile {
  OutputDirectory directory;
  TemporaryOutput file;
  std::string hostPath;  // reopens it
};
[[nodiscard]] int createStagingFile(StagingFile& staging);

// Opens the output directory (`make`: made when missing; its parent must
// exist) and
// removes what killed earlier runs left there. Returns empty or the reason,
// for a message about `directory.path`.
[[nodiscard]] std::string openOutputs(const std::string& path, bool make, OutputDirectory& directory);

// Where `export -o OUTPUT` puts what it writes for `files` inputs: into a
// directory (one that exists, or a path ending in /, made with its parents
// into `made`, then opened into `directory`), or into the file OUTPUT (its
// missing parents made). `failure` holds why not: a usage error (`usage`)
// or a failure about OUTPUT.
struct ExportOutput {
  enum Kind { intoDirectory, namedFile, failed } kind = failed;
  bool usage = false;
  std::string failure;
  std::string subject;  // the component a refused walk concerns, else empty (OUTPUT)
};
ExportOutput chooseExportOutput(const std::string& output, std::size_t files, MadeDirectories& made,
                                OutputDirectory& directory);

// Whether --skip-existing counts the output `name` (in the directory
// `directoryFd`, or AT_FDCWD) as done: a regular file is there that is not
// the source at `sourcePath`. Neither file is read.
[[nodiscard]] bool outputAlreadyThere(int directoryFd, const std::string& name, const std::string& sourcePath);

// What stops an output from taking `name` in `directory` before any work
// is done (it is the source, exists and may not be replaced, is no regular
// file, may not be written), with `shownPath` as its subject when given;
// empty when it may be written. The publication itself looks again.
[[nodiscard]] std::string outputRefusal(const OutputDirectory& directory, const std::string& name,
                                        const std::string& shownPath, const HostIdentity& source, bool force);

// The permission bits of an output that takes `name` in `directory`: the
// source's (`source` null: none) minus the umask, and, replacing, no bit the
// old file lacked.
mode_t outputModeFor(const OutputDirectory& directory, const std::string& name, const struct stat* source,
                     bool replace);

// The words for a failed publishTemporary of `shownPath` (empty: a message
// about the output itself, which names it); `what` is the
// run's work ("conversion", "export") for a file that appeared meanwhile.
std::string publicationFailure(int error, const TemporaryOutput& file, const OutputDirectory& directory,
                               const std::string& name, const std::string& shownPath, const std::string& what);

// True when the directory the run opened for its outputs is no longer the
// one its name leads to (removed, or another put in its place): the run is
// halted, and the first to find it says so into `tool`, naming it.
[[nodiscard]] bool outputDirectoryLost(Tool& tool, const OutputDirectory& directory);

// The host's words for a failed write of the file open as `fd`, from the
// DOS layer's code: a file-size limit told apart from a full disk.
std::string writeFailureWords(int dosCode, int fd);

}  // namespace tramo
