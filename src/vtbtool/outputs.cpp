/*
 * Prepares the places vtbtool writes to and words what goes wrong there, on top of the publication
 * layer. A reason returned as a string is empty when the work may go on. chooseExportOutput makes
 * missing directories and opens an output directory through openOutputs; outputRefusal and
 * outputAlreadyThere judge one name before the work, and publicationFailure words a publication
 * that failed after it. Names are looked up relative to a directory descriptor, so
 * outputDirectoryLost has to compare that descriptor with what the path leads to now.
 */
#include "vtbtool/outputs.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vtbtool/messages.h"
#include "vtbtool/stop.h"

namespace tramo {

int createStagingFile(StagingFile& staging) {
  const char* directory = std::getenv("TMPDIR");
  if (int error =
          openOutputDirectory(directory && *directory ? directory : "/tmp", MakeMissing::none, staging.directory))
    return error == directoryOfAnotherUser ? EACCES : error;
  // A staged stream is read again by a path: without /proc, that of its
  // name in the private directory, checked against its descriptor.
  const bool descriptors = ::access("/proc/self/fd", X_OK) == 0;
  // Set before createTemporary, because the fallback path below is built from the file's name and
  // an unnamed file has none.
  if (!descriptors) staging.directory.unnamedFiles = false;
  if (int error = createTemporary(staging.directory, 0600, staging.file)) return error;
  // The /proc form, such as /proc/self/fd/5, leads to the file only within this process and only
  // while the descriptor stays open.
  staging.hostPath = descriptors
                         ? "/proc/self/fd/" + std::to_string(staging.file.fd)
                         : staging.directory.path + "/" + staging.directory.privateName + "/" + staging.file.name;
  return 0;
}

std::string openOutputs(const std::string& path, bool make, OutputDirectory& directory) {
  const int error = openOutputDirectory(path, make ? MakeMissing::last : MakeMissing::none, directory);
  // Taken before the errno cases because the explanation lies in directory.refusal, not in the
  // code itself.
  if (error == directoryOfAnotherUser) return walkRefusalReason(directory.refusal);
  if (error == ENOTDIR) return "is not a directory";
  if (error != 0) return hostWords(error);
  (void)removeStaleTemporaries(directory);
  return {};
}

bool outputAlreadyThere(int directoryFd, const std::string& name, const std::string& sourcePath) {
  struct stat entry {};
  // The entry itself is examined, so a symbolic link does not count as done even when it leads to
  // a regular file.
  if (::fstatat(directoryFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode)) return false;
  struct stat source {};
  // Standard input has no path to compare, and a source that cannot be examined cannot be matched;
  // in both cases the existing file counts as done.
  return sourcePath == "-" || ::stat(sourcePath.c_str(), &source) != 0 ||
         HostIdentity{source.st_dev, source.st_ino} != HostIdentity{entry.st_dev, entry.st_ino};
}

std::string outputRefusal(const OutputDirectory& directory, const std::string& name, const std::string& shownPath,
                          const HostIdentity& source, bool force) {
  struct stat entry {};
  const std::string subject = shownPath.empty() ? std::string() : shownPath + " ";
  const std::string about = shownPath.empty() ? std::string() : shownPath + ": ";
  if (::fstatat(directory.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : about + std::strerror(errno);
  // Compared by device and inode, so a hard link to the source under another name is caught too.
  // It comes before nameRefusal so that force cannot let an output replace its own input.
  if (HostIdentity{entry.st_dev, entry.st_ino} == source)
    return "the output would be the source itself; give -o DIR to write it into another directory";
  switch (const int refusal = nameRefusal(directory, name, force)) {
    case 0:
      return {};
    case EEXIST:
      return subject + "exists (use --force to replace it, or --skip-existing to keep it)";
    case nameNotARegularFile:
      return subject + "is " + entryKindWords(directory, name) + "; not replaced";
    default:
      return about + std::strerror(refusal);
  }
}

mode_t outputModeFor(const OutputDirectory& directory, const std::string& name, const struct stat* source,
                     bool replace) {
  mode_t old = 0;
  // Without an old file to replace, a null goes to outputMode and only the source and the umask
  // count. With source 0664, umask 022 and an old file of 0600, the output gets 0600.
  const bool replacing = replace && existingFileMode(directory, name, old);
  const mode_t sourceMode = source ? source->st_mode : 0;
  // vtbtool never changes its umask: it is read once for the run, not per output.
  static const mode_t mask = currentUmask();
  return outputMode(source ? &sourceMode : nullptr, replacing ? &old : nullptr, mask);
}

std::string publicationFailure(int error, const TemporaryOutput& file, const OutputDirectory& directory,
                               const std::string& name, const std::string& shownPath, const std::string& what) {
  const std::string subject = shownPath.empty() ? std::string() : shownPath + " ";
  if (error == EEXIST) return subject + "exists: it appeared during the " + what + " (use --force)";
  if (error == nameNotARegularFile)
    return subject + "is " + entryKindWords(directory, name) + ": it appeared during the " + what + "; not replaced";
  // A file that was created with a name and has lost it while still open has already taken its
  // final name, so the message must not say that nothing was written.
  if (file.name.empty() && !file.unnamed && file.fd >= 0)  // named, but perhaps not yet for good
    return subject + "was written, but its directory was not synced: " + hostWords(error);
  if (error == temporaryReplaced)
    return (shownPath.empty() ? std::string() : shownPath + ": ") + "its temporary file was replaced during the " +
           what + "; nothing was named";
  if (error == EACCES) return (shownPath.empty() ? std::string() : shownPath + ": ") + hostWords(error);
  return shownPath.empty() ? hostWords(error) : "cannot write " + shownPath + ": " + hostWords(error);
}

std::string writeFailureWords(int dosCode, int fd) {
  struct rlimit limit {};
  struct stat info {};
  // A write can fail with up to a buffer still to go, so a size within one buffer of the limit
  // counts as reaching it: at 99000 bytes under a limit of 100000, a buffer of 1000 or more does.
  if (dosCode == dosWriteError && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      ::fstat(fd, &info) == 0 && static_cast<rlim_t>(info.st_size) + dosBufferSize >= limit.rlim_cur)
    return std::strerror(EFBIG);
  return hostWordsForDos(dosCode);
}

ExportOutput chooseExportOutput(const std::string& output, std::size_t files, MadeDirectories& made,
                                OutputDirectory& directory) {
  // Starts with kind failed, so the early returns below need to set only the reason.
  ExportOutput chosen;
  struct stat entry {};
  const bool isDirectory = ::stat(output.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
  // A name that is no directory yet is a directory only when it says so:
  // "-o t.csv A.VTB B.VTB" is a mistake, not a directory called t.csv.
  if (!isDirectory && !output.ends_with('/') && files > 1) {
    chosen.usage = true;
    chosen.failure = "export: -o " + shownName(output) +
                     " must name a directory for more than one FILE: an existing one, or one ending in /";
    return chosen;
  }
  if (isDirectory || output.ends_with('/')) {
    const int error = makeDirectories(output, made);
    chosen.failure = madeDirectoriesFailure(error, made, "is not a directory");
    // Opened with make false, since makeDirectories has already made what was missing.
    if (chosen.failure.empty()) chosen.failure = openOutputs(output, false, directory);
    chosen.subject = !made.refusal.empty() ? made.refusalComponent : directory.refusal.component;
    if (chosen.failure.empty()) chosen.kind = ExportOutput::intoDirectory;
    return chosen;
  }
  // Only the part before the last slash is made: a/b/t.csv needs a/b, while t.csv and /t.csv need
  // nothing.
  if (const std::size_t slash = output.find_last_of('/'); slash != std::string::npos && slash > 0)
    if (int error = makeDirectories(output.substr(0, slash), made)) {
      chosen.failure = madeDirectoriesFailure(error, made, "a part of the path is not a directory");
      chosen.subject = made.refusalComponent;
      return chosen;
    }
  chosen.kind = ExportOutput::namedFile;
  return chosen;
}

bool outputDirectoryLost(Tool& tool, const OutputDirectory& directory) {
  struct stat held {
  }, named{};
  if (directory.fd < 0 || ::fstat(directory.fd, &held) != 0) return false;
  // The open descriptor keeps the directory's inode from being reused, so equal numbers mean the
  // same directory.
  const bool lost =
      ::stat(directory.path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino;
  if (!lost) return false;
  // The outputs published already stay where they are; nothing more goes
  // into a directory the name no longer leads to.
  if (haltRun())
    fail(tool, directory.path, "the output directory was removed or replaced during the run; the run stops");
  else
    tool.status = exitSomeFileFailed;
  // Callers that find the loss after the first also get true, with the status set but no second
  // message.
  return true;
}

}  // namespace tramo
