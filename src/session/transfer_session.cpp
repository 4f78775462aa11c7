#include "session/transfer_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "format/translate_file.h"
#include "format/write_back.h"
#include "platform/host/signals.h"
#include "screen/screen.h"
#include "session/destination.h"
#include "session/overwrite.h"
#include "session/progress.h"
#include "session/selection.h"
#include "session/transfer_session_internal.h"

namespace tramo {

namespace {

using namespace transfer;

// Every source of the list that is still there as the file that was
// judged, however named. A source that is gone is left out: the host may
// give its inode to the very file created next.
std::set<HostIdentity> liveSources(Session& s) {
  std::set<HostIdentity> live;
  for (const EntryBinding& entry : s.matches.entries)
    if (entry.identity && entryState(entry) == EntryState::same) live.insert(*entry.identity);
  return live;
}

// Whether the destination may be written at all. A cut path may name
// another file, and creating a destination that is the source itself (a
// hard link, an alias or a symbolic link can make them one) would empty
// it before it is read: both are skipped with a notice. Then the
// overwrite question, when the user asked for it. `replace` tells whether
// the file, once done, may replace a file at its name.
bool mayWrite(Session& s, const std::string& sourceName, const std::string& destinationPath, bool& replace) {
  if (destinationPath.size() > maxDestinationPathLength) {
    tell(s, "Skipped " + sourceName + ": its destination path is over 45 characters.");
    return false;
  }
  if (s.outputOfAnotherUser) {
    tell(s, "Skipped " + sourceName + ": " + s.outputRefusal + ".");
    return false;
  }
  if (sameHostObject(s.dos, sourceName, destinationPath)) {
    tell(s, "Skipped " + sourceName + ": the destination is the source file itself.");
    return false;
  }
  // A destination linked to another source of the list would be emptied
  // before that source is read.
  if (auto destination = hostIdentity(s.dos, destinationPath); destination && liveSources(s).count(*destination)) {
    tell(s, "Skipped " + sourceName + ": the destination is another source file.");
    return false;
  }
  // A link is never followed to write: whatever it leads to is kept.
  if (const EntryBinding* destination = boundEntry(s.dos, destinationPath); destination && destination->directory) {
    if (isSymbolicLinkIn(*destination->directory, destination->hostName)) {
      tell(s, "Skipped " + sourceName + ": the destination is a symbolic link.");
      return false;
    }
    // A FIFO, device, socket or directory at the name is never replaced.
    if (identityIn(*destination->directory, destination->hostName, false) &&
        !isOrdinaryFileIn(*destination->directory, destination->hostName)) {
      tell(s, "Skipped " + sourceName + ": the destination is not an ordinary file.");
      return false;
    }
  }
  // Without prompting, whatever is at the name when the file is done is
  // replaced; with it, only the file the user let go: one that comes to
  // the name meanwhile is kept.
  replace = fileExists(s.dos, destinationPath) || !s.settings.promptBeforeOverwrite;
  if (replace && s.settings.promptBeforeOverwrite) {
    clearWindow(s.console);
    setCursorHidden(s.console, false);
    bool overwrite = confirmOverwrite(s.console, s.dos, destinationPath);
    drawProgressScreen(s.console, static_cast<int>(s.matches.names.size()));
    redrawNotices(s.console, s.notices);
    return overwrite;
  }
  return true;
}

// Says why a file was skipped, or ends the program through the fatal error
// screen: what a failed step of the translation means for the user.
// `keepWritten` runs before a fatal error screen that follows a written
// header: the destination keeps what was written of it.
void reportFailure(Session& s, const std::string& sourceName, const std::string& destinationPath,
                   const FileTranslation& outcome, const std::function<void()>& keepWritten) {
  Console& console = s.console;
  Dos& dos = s.dos;
  if (outcome.failedStep == TranslationStep::none) return;
  setCursorHidden(console, true);
  switch (outcome.failedStep) {
    case TranslationStep::none:
      return;
    case TranslationStep::openSource:
      // The name no longer leads to the file that was judged: it is not
      // read, and nothing is written for it.
      if (const EntryBinding* source = boundEntry(dos, sourceName);
          source && entryState(*source) == EntryState::replaced) {
        tell(s, "Skipped " + sourceName + ": it is no longer the file that was checked.");
        return;
      }
      break;
    case TranslationStep::readHeader:
      tell(s, "Skipped " + sourceName + ": its header has changed and is no longer valid.");
      return;
    case TranslationStep::writeHeader:
      // The file opened for writing is compared with every source before
      // anything of it changes: one that turned out to be a source (a link
      // swapped in meanwhile) is left as it was.
      if (const EntryBinding* destination = boundEntry(dos, destinationPath); destination) {
        switch (destination->refusal) {
          case Refusal::isSource:
            tell(s, "Skipped " + sourceName + ": the destination is another source file.");
            return;
          case Refusal::symbolicLink:
            tell(s, "Skipped " + sourceName + ": the destination is a symbolic link.");
            return;
          case Refusal::notOrdinary:
            tell(s, "Skipped " + sourceName + ": the destination is not an ordinary file.");
            return;
          case Refusal::nameTaken:
            tell(s, "Skipped " + sourceName + ": its name is taken there by another file.");
            return;
          case Refusal::heldByAnother:
          case Refusal::notSameEntry:
          case Refusal::none:
            break;
        }
      }
      setCursorHidden(console, false);
      if (outcome.headerLeftEmpty)
        showFatalErrorNoCode(console, "It could not be removed and was left empty:\n" + destinationPath);
      showFatalErrorNoCode(console);
    case TranslationStep::openDestination: {
      if (outcome.destinationChanged) {
        tell(s, "Skipped " + sourceName + ": the destination was changed by another program.");
        return;
      }
      // Another file took the place of the one the header was written
      // to: that file is left alone.
      const EntryBinding* destination = boundEntry(dos, destinationPath);
      if (destination && destination->identity &&
          !(isOrdinaryFileIn(*destination->directory, destination->hostName) &&
            identityIn(*destination->directory, destination->hostName, false) == destination->identity)) {
        tell(s, "Skipped " + sourceName + ": its destination was replaced while it was written.");
        return;
      }
      break;
    }
    case TranslationStep::measureSource:
      break;
    case TranslationStep::reopenSource:
    case TranslationStep::cases:
    case TranslationStep::trailer:
    case TranslationStep::close:
      keepWritten();
      break;
  }
  showFatalError(console, outcome.ioResult);
}

AfterCase translateFile(Session& s, int index) {
  Console& console = s.console;
  const std::string& sourceName = s.matches.names[static_cast<std::size_t>(index)];
  const EntryBinding& source = s.matches.entries[static_cast<std::size_t>(index)];
  showFileStart(console, index);
  // Another file under the name is not the one that was judged: it is not
  // read and nothing is written for it. A file that is gone ends the
  // program with its code when it is opened, as a missing source does.
  if (entryState(source) == EntryState::replaced) {
    tell(s, "Skipped " + sourceName + ": it is no longer the file that was checked.");
    return AfterCase::keepGoing;
  }
  // The destination is the source's host name in the destination
  // directory, shown by the DOS name it has (or will have) there.
  std::string destinationPath = destinationPathFor(
      s.settings, s.destinationDirectory ? dosNameIn(s.dos, *s.destinationDirectory, source.hostName) : sourceName);
  BoundNames bound{s.dos, sourceName, {}};
  bindName(s.dos, sourceName, source);
  // Without its directory (it could not be made) the destination cannot
  // be created, and the program ends as for any destination that cannot.
  EntryBinding destination;
  destination.directory = s.destinationDirectory;
  destination.hostName = source.hostName;
  destination.isDestination = true;
  // Only looked at until its file is written: never opened for writing.
  destination.isDestination = false;
  bindName(s.dos, destinationPath, std::move(destination));
  bound.destination = destinationPath;
  PendingOutput pending;
  if (!mayWrite(s, sourceName, destinationPath, pending.replace)) return AfterCase::keepGoing;
  SourceWatch watch;
  watchSource(source, watch);
  if (watch.taken) pending.sourceMode = watch.mode;
  if (watch.taken) {
    pending.sourceAccess = sourceAccessOf(watch.fd, watch.info);
    pending.sourceAccessKnown = true;
  }

  TranslationHooks hooks;
  hooks.sourceMeasured = [&] {
    showFileNames(console, sourceName, destinationPath);
    setCursorHidden(console, false);  // visible while the headers are read and written
  };
  // The destination's header goes to a temporary file, which takes the
  // name once the file is done.
  hooks.headerJudged = [&] { prepareOutput(s, source, destinationPath, pending); };
  hooks.sourceReopened = [&] { setCursorHidden(console, true); };
  // The progress before each case; the keyboard looked at between cases only.
  hooks.beforeCase = [&](std::int64_t caseNumber, std::int64_t position, std::int64_t sourceSize) {
    showCaseProgress(console, caseNumber, position, sourceSize);
  };
  // Cases run together up to the next key check that asks the backend: the
  // checks before it would all answer "no key".
  hooks.quietCases = [&] { return quietKeyChecks(console); };
  // The output's write-back starts as its cases go out, so that the sync
  // before it is named waits for less.
  WriteBack writeBack;
  hooks.afterCases = [&](std::int64_t caseNumber, std::int64_t cases) {
    if (writeBack.fd < 0) writeBack.fd = pending.file.fd;
    startWriteBack(writeBack, caseNumber * targetRecordLength(s.source, recordShapeOf(s.work->header)));
    passQuietKeyChecks(console, static_cast<long>(cases - 1));
    if (!keyWaiting(console)) return AfterCase::keepGoing;
    AfterCase answer = askStopRequest(console);
    if (answer == AfterCase::stopFile) showTruncationNotice(console, caseNumber);
    return answer;
  };
  hooks.casesEnded = [&](const FileTranslation& outcome) {
    // Nothing of the broken case was written; the whole ones stay and the
    // file is finished as usual.
    if (outcome.sourceEnded)
      tell(s,
           sourceName + " ends inside a case: " + std::to_string(outcome.casesWritten) + " whole cases were written.");
    if (outcome.stop != AfterCase::stopSession) showFileFinished(console);
  };
  FileTranslation outcome = translateWholeFile(s.dos, s.source, sourceName, destinationPath, *s.work, hooks);
  const AfterCase next = outcome.stop == AfterCase::stopSession ? AfterCase::stopSession : AfterCase::keepGoing;
  if (outcome.failedStep == TranslationStep::none) {
    // Bytes rewritten, cases appended or the file cut short by another
    // program while it was read would give a quiet mix.
    if (watch.taken && compareFingerprint(watch.fd, watch.print) != 0) {
      discardOutput(s, pending);
      tell(s, "Skipped " + sourceName + ": it changed while it was read.");
      return next;
    }
    (void)publishOutput(s, sourceName, source, pending, false);
    return next;
  }
  // What was written before a fatal error keeps its name, as far as it
  // goes; if naming fails too, nothing changes under the name.
  reportFailure(s, sourceName, destinationPath, outcome,
                [&] { (void)publishOutput(s, sourceName, source, pending, true); });
  discardOutput(s, pending);
  return next;
}

void translateAll(Session& s) {
  int filesToDo = static_cast<int>(s.matches.names.size());
  drawProgressScreen(s.console, filesToDo);
  for (int i = 0; i < filesToDo; ++i)
    if (translateFile(s, i) == AfterCase::stopSession) break;
  stayVisible(s.console);
  // The summary counts every name of the list, also after a stop with
  // (S)ession: the names that were let go count as done.
  showSessionDone(s.console, filesToDo);
}

// Why a destination's walk was refused, as a per-file notice says it.
std::string destinationRefusal(const WalkRefusalFacts& refusal) {
  const std::string owner = "another user (" + userName(refusal.owner) + ")";
  switch (refusal.kind) {
    case WalkRefusal::linkOfAnotherUser:
      return "the destination path holds a link of " + owner + " where " + refusal.writers + " may write";
    case WalkRefusal::appendOnlyDirectory:
      return "the destination directory is append-only";
    default:
      return "the destination directory belongs to " + ownerAndWriters(refusal);
  }
}

// The destination directory for the temporary files, reopened through the
// handle that holds it. A directory that another user controls is noted:
// every file is then skipped. Temporary files that a killed earlier run
// left there go now (only those whose lock can be taken).
void openOutput(Session& s) {
  // The path is walked again by the rule of publication: the handle the
  // DOS view holds followed every link on the way.
  int error = openOutputDirectory(s.destinationDirectory->hostPath, MakeMissing::none, s.output);
  s.output.path = s.destinationDirectory->hostPath;
  s.outputOfAnotherUser = error == directoryOfAnotherUser;
  if (s.outputOfAnotherUser) s.outputRefusal = destinationRefusal(s.output.refusal);
  struct stat walked {};
  if (error == 0 && (::fstat(s.output.fd, &walked) != 0 ||
                     HostIdentity{walked.st_dev, walked.st_ino} != s.destinationDirectory->identity)) {
    // Another directory than the one shown is at that path now.
    s.outputOfAnotherUser = true;
    s.outputRefusal = "the destination directory was replaced";
  }
  if (error != 0 && s.output.fd >= 0 && !s.outputOfAnotherUser) {
    ::close(s.output.fd);
    s.output.fd = -1;
  }
  if (s.output.fd < 0 || s.outputOfAnotherUser) return;
  (void)removeStaleTemporaries(s.output);
  // The destination dialogue may have made the directory just now: its
  // parent is synced too, with the first file named.
  if (int parent = ::openat(s.output.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); parent >= 0)
    s.output.parentsToSync.push_back(parent);
}

}  // namespace

std::string destinationPathFor(const TransferSettings& settings, std::string_view sourceName) {
  std::string path = std::string(1, settings.destinationDrive) + ":" + settings.destinationDirectory;
  if (settings.destinationDirectory != "\\") path += "\\";
  path += sourceName;
  return path;
}

void showNoValidFiles(Console& console) {
  clearWindow(console);
  moveCursor(console, 25, 11);
  writeText(console, "NO VALID MATCHING FILES.");
  moveCursor(console, 25, 13);
  writeText(console, "Press any key to continue...");
  readKey(console);
}

void runTransferSession(Console& console, Dos& dos, FileVariant source, FileVariant target) {
  // What every file needs is allocated before anything is written.
  Session session{console, dos, source, target, {}, {}, std::make_unique<TranslationWork>(), {}, {}, {}, false, {}, {}};
  // While the DOS layer works through a large directory, the screen stays
  // current and the end signals are noticed.
  struct BusyHook {
    Dos& dos;
    BusyHook(Dos& d, Console& c) : dos(d) {
      dos.onBusy = [](void* context) { stayVisible(*static_cast<Console*>(context)); };
      dos.busyContext = &c;
    }
    ~BusyHook() { dos.onBusy = nullptr; }
  } busyHook(dos, console);
  bool startOver = false;
  askPromptBeforeOverwrite(console, session.settings, startOver);
  if (!startOver) selectDestination(console, dos, session.settings, startOver);
  // Held from the moment it was found not to be the current directory.
  // A directory that is there but cannot be opened (no descriptor left)
  // ends the program with its code; one that is not there (it could not be
  // made) ends it when its first destination cannot be created.
  if (!startOver && !session.settings.destinationRefusal.empty()) {
    session.outputOfAnotherUser = true;  // not made: every file is skipped
    session.outputRefusal = session.settings.destinationRefusal;
  } else if (!startOver) {
    session.destinationDirectory = openDirectoryHandle(
        dos, std::string(1, session.settings.destinationDrive) + ":" + session.settings.destinationDirectory);
    if (int code = ioResult(dos); code != 0 && code != dosFileNotFound && code != dosPathNotFound)
      showFatalError(console, code);
    if (session.destinationDirectory) openOutput(session);
  }
  if (!startOver) {
    selectSourceFiles(console, dos, source, session.matches);
    if (session.matches.names.empty())
      showNoValidFiles(console);
    else
      translateAll(session);
  }
  useWholeScreen(console);
}

}  // namespace tramo
