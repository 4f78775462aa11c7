/*
 * Writes an output to a temporary file and gives it its final name only once the writer has
 * succeeded, so a failed write leaves an existing file as it was. The directory opened first is
 * used for the name checks, the temporary and the publishing alike. Two path helpers work out the
 * destination and tell whether two paths are one file.
 */
#include "platform/publication/path_publication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/publication/publication.h"

namespace tramo {

PublishResult publishFile(const std::string& target, bool overwrite, const SourceAccess* source,
                          const std::function<int(Dos&, const std::string&)>& write) {
  PublishResult result;
  result.path = target;
  auto fail = [&](int code) {
    result.hostError = code;
    return result;
  };
  const std::filesystem::path targetPath(target);
  std::string parent = targetPath.parent_path().string();
  if (parent.empty()) parent = ".";
  const std::string name = targetPath.filename().string();
  struct stat status {};
  // A target such as "out/" has an empty file name and ends here as well. lstat does not follow
  // links, so a link to a directory passes this test.
  if (name.empty() || name == "." || name == ".." || (::lstat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
    return fail(EISDIR);

  OutputDirectory directory;
  if (int error = openOutputDirectory(parent, MakeMissing::none, directory)) {
    if (error == directoryOfAnotherUser) {
      result.path = directory.refusal.component;
      result.words = "is refused: " + walkRefusalReason(directory.refusal);
      return fail(EACCES);
    }
    return fail(error);
  }
  (void)removeStaleTemporaries(directory);
  // Refuses before anything is written; publishTemporary can still refuse later, as the entry may
  // change during the write.
  if (int refusal = nameRefusal(directory, name, overwrite)) {
    if (refusal == nameNotARegularFile) result.words = "is " + entryKindWords(directory, name) + "; not replaced";
    return fail(refusal);
  }
  mode_t oldMode = 0;
  const bool replacing = overwrite && existingFileMode(directory, name, oldMode);
  // With source 0640, old file 0604 and umask 022 the mode is 0600. Without a source the replaced
  // file's permission bits stay, whatever the umask.
  const mode_t mode = outputMode(source ? &source->mode : nullptr, replacing ? &oldMode : nullptr, currentUmask());

  TemporaryOutput temporary;
  if (int error = createTemporary(directory, mode, temporary, source)) return fail(error);
  // A named temporary file (no O_TMPFILE there) is removed by the signals
  // that would end the interpreter; their handlers are left alone otherwise.
  if (!temporary.unnamed) installTemporaryRemoval();
  // The writer reaches the file by its descriptor only; its sources by
  // their /proc/self/fd entries (drive C is that directory), or where /proc
  // is missing by their real paths.
  Dos dos = makeDos(::access("/proc/self/fd", X_OK) == 0 ? "/proc/self/fd" : "/");
  const std::string dosName = bindTemporary(dos, temporary);
  // The writer's own code goes to writeCode, not hostError, and the name is not given.
  if (int code = write(dos, dosName)) {
    result.writeCode = code;
    return result;
  }
  if (int error = publishTemporary(temporary, directory, name, overwrite)) {
    if (error == nameNotARegularFile) result.words = "is " + entryKindWords(directory, name) + "; not replaced";
    if (error == temporaryReplaced) {
      result.words = "is refused: its temporary file was replaced meanwhile; nothing was named";
      return fail(EACCES);
    }
    return fail(error);
  }
  return result;
}

std::string destinationFor(const std::string& source, const std::string& destination) {
  std::error_code error;
  // The error_code overload makes a missing destination plain false instead of an exception.
  // "a/b.txt" into directory "out" gives "out/b.txt".
  if (std::filesystem::is_directory(destination, error))
    return (std::filesystem::path(destination) / std::filesystem::path(source).filename()).string();
  return destination;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  // stat follows links, so a link and its target are the same file; if either path cannot be
  // examined the answer is false.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace tramo
