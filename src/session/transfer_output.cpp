#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/host/signals.h"
#include "screen/screen.h"
#include "session/transfer_session_internal.h"

namespace tramo::transfer {

struct stat directoryStatus(const Session& s) {
  struct stat info {};
  if (s.output.fd < 0 || ::fstat(s.output.fd, &info) != 0) info = {};
  return info;
}

void watchSource(const EntryBinding& source, SourceWatch& watch) {
  if (!source.directory) return;
  watch.fd = ::openat(source.directory->fd, source.hostName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (watch.fd < 0) return;
  struct stat& info = watch.info;
  if (::fstat(watch.fd, &info) != 0 || !S_ISREG(info.st_mode) || !source.identity ||
      HostIdentity{info.st_dev, info.st_ino} != *source.identity)
    return;
  watch.mode = info.st_mode;
  fingerprintOf(info, watch.print);
  watch.taken = true;
}

void prepareOutput(Session& s, const EntryBinding& source, const std::string& destinationPath, PendingOutput& pending) {
  EntryBinding writeTo;
  writeTo.directory = s.destinationDirectory;
  writeTo.hostName = source.hostName;
  writeTo.isDestination = true;
  if (s.output.fd < 0 || (pending.replace && nameRefusal(s.output, source.hostName, true) == EACCES)) {
    writeTo.directory = nullptr;
  } else {
    mode_t old = 0;
    const bool hasOld = pending.replace && existingFileMode(s.output, source.hostName, old);
    if (!s.umask) s.umask = currentUmask();
    const mode_t mode = outputMode(&pending.sourceMode, hasOld ? &old : nullptr, *s.umask);
    const struct stat before = directoryStatus(s);
    if (createTemporary(s.output, mode, pending.file, pending.sourceAccessKnown ? &pending.sourceAccess : nullptr) !=
        0) {
      discardTemporary(pending.file);
      writeTo.directory = nullptr;
    } else {
      if (!pending.file.name.empty())
        noteOutsideChange(s.dos, *s.destinationDirectory, pending.file.name, before, true);
      writeTo.keptDescriptor = pending.file.fd;
    }
  }
  bindName(s.dos, destinationPath, std::move(writeTo));
}

void discardOutput(Session& s, PendingOutput& pending) {
  const std::string hidden = pending.file.name;
  const struct stat before = directoryStatus(s);
  discardTemporary(pending.file);
  if (!hidden.empty() && s.destinationDirectory)
    noteOutsideChange(s.dos, *s.destinationDirectory, hidden, before, false);
}

bool publishOutput(Session& s, const std::string& sourceName, const EntryBinding& source, PendingOutput& pending,
                   bool quiet) {
  if (pending.file.fd < 0) return false;
  // The data goes to the disk first, which may take a while: an end that
  // the user asks for meanwhile still keeps the old file. From the last
  // look at the ending signals until the name is given they wait, so one
  // that comes after the look finds the new file whole.
  std::optional<EndSignalsHeld> held;
  if (!quiet) {
    // A failed sync leaves `synced` false: publishTemporary syncs again and reports it.
    pending.file.synced = ::fsync(pending.file.fd) == 0;
    s.dos.host->atNaming(NamingPoint::lastLook);
    held.emplace();
    endOnSignal();
    s.dos.host->atNaming(NamingPoint::naming);
  }
  const std::string hidden = pending.file.name;
  struct stat before = directoryStatus(s);
  const int error = publishTemporary(pending.file, s.output, source.hostName, pending.replace);
  held.reset();
  if (s.destinationDirectory) {
    // The listing takes in the name given and the hidden one gone; after a
    // failure it is read again.
    if (error != 0) before = {};
    if (!hidden.empty()) {
      noteOutsideChange(s.dos, *s.destinationDirectory, hidden, before, false);
      if (error == 0) before = directoryStatus(s);
    }
    noteOutsideChange(s.dos, *s.destinationDirectory, source.hostName, before, true);
  }
  if (error == 0) {
    discardTemporary(pending.file);  // closes it: it has its name
    return true;
  }
  discardOutput(s, pending);
  if (quiet) return false;
  switch (error) {
    case EEXIST:  // a file came to the name meanwhile, or the volume gives the name to another
      tell(s, "Skipped " + sourceName + ": its name is taken there by another file.");
      return false;
    case nameNotARegularFile:
      tell(s, "Skipped " + sourceName + ": the destination is not an ordinary file.");
      return false;
    case EACCES:
    case EPERM:
    case EROFS:
      setCursorHidden(s.console, false);
      showFatalErrorNoCode(s.console);
    default:
      showFatalError(s.console, dosCodeFor(error, DosOp::close));
  }
}

}  // namespace tramo::transfer
