// Outputs that appear whole or not at all. An output is written into a
// hidden temporary file beside it, synced, and only then given its name:
// without --force by an operation that fails when the name exists, with
// --force by rename. The temporary file is removed on every other end.
//
// Outputs are locked as tramo locks its destinations: an exclusive flock(2)
// on the open file, held while it is written and until it is closed. A
// temporary file is locked from its creation, so that the published file is
// still locked until vtbtool closes it; an existing file is replaced only
// while vtbtool holds its lock, never while another program writes it.
#pragma once

#include <cerrno>
#include <string>

#include "platform/dos.h"

namespace tramo {

// A directory that outputs go into, open, so that every name is resolved in
// the same directory however its path changes meanwhile.
struct OutputDirectory {
  int fd = -1;
  std::string name;  // as given, for messages

  OutputDirectory() = default;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  ~OutputDirectory();
};

// Opens `path` as the output directory; with `make`, a missing directory is
// made first (its parent must exist). Returns errno or 0.
[[nodiscard]] int openOutputDirectory(const std::string& path, bool make, OutputDirectory& directory);

// A hidden temporary file in an output directory, removed when this goes
// unless it was published.
struct TemporaryFile {
  int directoryFd = -1;
  std::string name;
  int fd = -1;
  std::string hostPath;  // a path that led to it when it was made (none for an unnamed file)

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};

// Creates a new temporary file in `directory`, with the permissions a new
// file gets there, and locks it. Returns errno or 0.
[[nodiscard]] int createTemporary(const OutputDirectory& directory, TemporaryFile& file);

// A file for data on its way to standard output, in $TMPDIR or /tmp: with
// no name at all where it can be reached by /proc/self/fd, so that nothing
// is ever left behind. Returns errno or 0.
[[nodiscard]] int createStagingFile(TemporaryFile& file);

// What publish and outputRefusal return when another program holds the
// lock of the file an output would replace.
inline constexpr int outputBeingWritten = EWOULDBLOCK;
inline constexpr const char* outputBeingWrittenWords = "is being written by another program";

// Syncs the temporary file, gives it `name` in its directory (replacing an
// existing file only when `replace`, and only while holding that file's
// lock), then syncs the directory. Returns 0, EEXIST when the name exists
// and may not be replaced, outputBeingWritten, or the errno of the step that
// failed; the temporary file is then still there to be removed, unless only
// the directory's sync failed (`file.name` is then empty).
[[nodiscard]] int publish(TemporaryFile& file, const std::string& name, bool replace);

// What stops an output from taking `name` in `directory` before any work
// is done (it is the source, exists and may not be replaced, or is being
// written by another program), with
// `shownPath` as its subject when given; empty when it may be written. The
// publication itself is the final guard.
[[nodiscard]] std::string outputRefusal(const OutputDirectory& directory, const std::string& name,
                                        const std::string& shownPath, const HostIdentity& source, bool force);

// The host's words for a failed write of the file open as `fd`, from the
// DOS layer's code: a file-size limit told apart from a full disk.
std::string writeFailureWords(int dosCode, int fd);

}  // namespace tramo
