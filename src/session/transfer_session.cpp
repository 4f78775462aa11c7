#include "session/transfer_session.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "format/translate_file.h"
#include "screen/screen.h"
#include "session/destination.h"
#include "session/overwrite.h"
#include "session/progress.h"
#include "session/selection.h"

namespace tramo {

namespace {

// What one session keeps. The header and the case buffer serve every file
// in turn; nothing is allocated per case.
struct Session {
  Console& console;
  Dos& dos;
  FileVariant source;
  FileVariant target;
  TransferSettings settings;
  MatchList matches;
  SystemFileHeader header;
  CaseBuffer caseBuffer;
  ProgressNotices notices;
  // The destination directory, held open from the start of the transfers:
  // every destination is created in it by its source's host name.
  std::shared_ptr<DirectoryHandle> destinationDirectory;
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

enum class FileEnd { next, stopSession };

// Reads the outcome of the file operation just done; a failure ends the
// program through the fatal error screen.
void requireSuccess(Session& s) {
  if (int code = ioResult(s.dos); code != 0) showFatalError(s.console, code);
}

// Where the cases of a destination lie: whole cases end only at
// start + k * recordLength.
struct DestinationLayout {
  std::int64_t start = 0;         // the end of the header
  std::int64_t recordLength = 0;  // one case in the target form, framing included
};

[[noreturn]] void failDestination(Session& s, DosFile& file, const DestinationLayout& layout, std::int64_t cases,
                                  int code) {
  cutToWholeCases(s.dos, file, layout.start, layout.recordLength, cases);
  showFatalError(s.console, code);
}

// The destination's bytes go to the disk when its buffer is handed over,
// which for most files is at the close, and a full disk shows only there.
// The buffer is handed over while the file is still open, so that a loss is
// seen by its size and can still be cut back to whole cases.
void settleDestination(Session& s, DosFile& file, const DestinationLayout& layout, std::int64_t cases,
                       bool withTrailer) {
  std::int64_t expected = layout.start + cases * layout.recordLength + (withTrailer ? 1 : 0);
  flushFile(s.dos, file);
  if (int code = ioResult(s.dos); code != 0) failDestination(s, file, layout, cases, code);
  std::int64_t size = fileSize(s.dos, file);
  if (int code = ioResult(s.dos); code != 0) failDestination(s, file, layout, cases, code);
  if (size < expected) failDestination(s, file, layout, cases, dosWriteError);
}

void tell(Session& s, const std::string& text) { showNotice(s.console, s.notices, text); }

// Every source of the list that is still there as the file that was
// judged, however named. A source that is gone is left out: the host may
// give its inode to the very file created next.
std::set<HostIdentity> liveSources(Session& s) {
  std::set<HostIdentity> live;
  for (const EntryBinding& entry : s.matches.entries)
    if (entry.identity && entryState(entry) == EntryState::same) live.insert(*entry.identity);
  return live;
}

// The current file's two open files, and what the data loop needs of them.
struct OpenFiles {
  DosFile source;
  DosFile destination;
  std::int64_t sourceSize = 0;
  DestinationLayout layout;
};

enum class CasesEnd { fileDone, stopSession };

// Whether the destination may be written at all. A cut path may name
// another file, and creating a destination that is the source itself (a
// hard link, an alias or a symbolic link can make them one) would empty
// it before it is read: both are skipped with a notice. Then the
// overwrite question, when the user asked for it.
bool mayWrite(Session& s, const std::string& sourceName, const std::string& destinationPath) {
  if (destinationPath.size() > maxDestinationPathLength) {
    tell(s, "Skipped " + sourceName + ": its destination path is over 45 characters.");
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
  if (const EntryBinding* destination = boundEntry(s.dos, destinationPath);
      destination && destination->directory && isSymbolicLinkIn(*destination->directory, destination->hostName)) {
    tell(s, "Skipped " + sourceName + ": the destination is a symbolic link.");
    return false;
  }
  if (fileExists(s.dos, destinationPath) && s.settings.promptBeforeOverwrite) {
    clearWindow(s.console);
    setCursorHidden(s.console, false);
    bool overwrite = confirmOverwrite(s.console, s.dos, destinationPath);
    drawProgressScreen(s.console, static_cast<int>(s.matches.names.size()));
    redrawNotices(s.console, s.notices);
    return overwrite;
  }
  return true;
}

// Measures the source, reads its header, writes the destination's and
// opens both files where the cases begin. False when the source's header
// is no longer usable: then nothing has been written.
bool startFile(Session& s, const std::string& sourceName, const std::string& destinationPath, OpenFiles& files) {
  Console& console = s.console;
  Dos& dos = s.dos;
  openExisting(dos, files.source, sourceName);
  if (int code = ioResult(dos); code != 0) {
    // The name no longer leads to the file that was judged: it is not
    // read, and nothing is written for it.
    if (const EntryBinding* source = boundEntry(dos, sourceName);
        source && entryState(*source) == EntryState::replaced) {
      tell(s, "Skipped " + sourceName + ": it is no longer the file that was checked.");
      return false;
    }
    showFatalError(console, code);
  }
  files.sourceSize = fileSize(dos, files.source);
  requireSuccess(s);
  closeFile(dos, files.source);
  requireSuccess(s);

  showFileNames(console, sourceName, destinationPath);
  setCursorHidden(console, false);  // visible while the headers are read and written

  // The file may have changed since the validity pass, and the data loop
  // relies on what that pass checked: the header must pass it again.
  if (!headerProblem(dos, s.source, sourceName, s.header).empty()) {
    setCursorHidden(console, true);
    tell(s, "Skipped " + sourceName + ": its header has changed and is no longer valid.");
    return false;
  }
  // Checked against the file the create opens, after any wait for an answer.
  if (EntryBinding* destination = boundEntry(dos, destinationPath)) destination->forbidden = liveSources(s);
  int written = s.target == FileVariant::mac ? writeMacHeader(dos, destinationPath, s.header)
                                             : writePcHeader(dos, destinationPath, s.header);
  if (written != 0) {
    // The file opened for writing is compared with every source before
    // anything of it changes: one that turned out to be a source (a link
    // swapped in meanwhile) is left as it was.
    if (const EntryBinding* destination = boundEntry(dos, destinationPath); destination) {
      setCursorHidden(console, true);
      switch (destination->refusal) {
        case Refusal::isSource:
          tell(s, "Skipped " + sourceName + ": the destination is another source file.");
          return false;
        case Refusal::symbolicLink:
          tell(s, "Skipped " + sourceName + ": the destination is a symbolic link.");
          return false;
        case Refusal::notOrdinary:
          tell(s, "Skipped " + sourceName + ": the destination is not an ordinary file.");
          return false;
        case Refusal::notSameEntry:
        case Refusal::none:
          break;
      }
    }
    showFatalErrorNoCode(console);
  }

  openExisting(dos, files.source, sourceName);
  requireSuccess(s);
  seekTo(dos, files.source, headerLength(s.source, s.header));
  requireSuccess(s);
  setCursorHidden(console, true);

  openExisting(dos, files.destination, destinationPath);
  if (int code = ioResult(dos); code != 0) {
    // Another file took the destination's name after its header was
    // written: that file is left alone.
    const EntryBinding* destination = boundEntry(dos, destinationPath);
    if (destination && destination->identity &&
        !(isOrdinaryFileIn(*destination->directory, destination->hostName) &&
          identityIn(*destination->directory, destination->hostName, false) == destination->identity)) {
      closeFile(dos, files.source);
      (void)ioResult(dos);  // a source that was only read loses nothing at a failed close
      tell(s, "Skipped " + sourceName + ": its destination was replaced while it was written.");
      return false;
    }
    showFatalError(console, code);
  }
  files.layout.start = fileSize(dos, files.destination);
  requireSuccess(s);
  seekTo(dos, files.destination, files.layout.start);
  requireSuccess(s);
  return true;
}

// The data loop: one case at a time while two source bytes remain, the
// progress shown before each case and the keyboard looked at between cases
// only. casesWritten ends as the number of whole cases written.
CasesEnd runDataLoop(Session& s, const std::string& sourceName, OpenFiles& files, std::int64_t& casesWritten) {
  Console& console = s.console;
  const RecordShape shape = recordShapeOf(s.header);
  files.layout.recordLength = targetRecordLength(s.source, shape);
  // The program can end during the loop (a signal noticed at a key check);
  // the destination then keeps whole cases only, even when the disk fills
  // while its last bytes go out.
  std::int64_t wholeCases = 0;
  CaseLoopResult result;
  try {
    result = translateCases(
        s.dos, s.source, files.source, files.destination, shape, files.sourceSize, s.caseBuffer,
        [&](std::int64_t caseNumber, std::int64_t position) {
          showCaseProgress(console, caseNumber, position, files.sourceSize);
        },
        // Cases run together up to the next key check that asks the
        // backend: the checks before it would all answer "no key".
        [&] { return quietKeyChecks(console); },
        [&](std::int64_t caseNumber, std::int64_t cases) {
          wholeCases = caseNumber;
          passQuietKeyChecks(console, static_cast<long>(cases - 1));
          if (!keyWaiting(console)) return AfterCase::keepGoing;
          switch (askStopRequest(console)) {
            case StopAnswer::stopFile:
              showTruncationNotice(console, caseNumber);
              return AfterCase::stopFile;
            case StopAnswer::stopSession:
              return AfterCase::stopSession;
            case StopAnswer::keepGoing:
              break;
          }
          return AfterCase::keepGoing;
        });
  } catch (...) {
    cutToWholeCases(s.dos, files.destination, files.layout.start, files.layout.recordLength, wholeCases);
    throw;
  }
  casesWritten = result.casesWritten;
  // The loop has cut the destination back to whole cases already.
  if (result.ioResult != 0) showFatalError(console, result.ioResult);
  if (result.sourceEnded) {
    // Nothing of the broken case was written; the whole ones stay and the
    // file is finished as usual.
    tell(s, sourceName + " ends inside a case: " + std::to_string(casesWritten) + " whole cases were written.");
  }
  return result.stop == AfterCase::stopSession ? CasesEnd::stopSession : CasesEnd::fileDone;
}

// Closes both files; the destination is settled first, so that it holds
// its header, whole cases and, when asked, the trailer byte, or less and
// the program ends.
void closeFiles(Session& s, OpenFiles& files, std::int64_t cases, bool withTrailer) {
  if (withTrailer) {
    writeBytes(s.dos, files.destination, &fileTrailerByte, 1);
    if (int code = ioResult(s.dos); code != 0) failDestination(s, files.destination, files.layout, cases, code);
  }
  closeFile(s.dos, files.source);
  requireSuccess(s);
  settleDestination(s, files.destination, files.layout, cases, withTrailer);
  closeFile(s.dos, files.destination);
  requireSuccess(s);
}

FileEnd translateFile(Session& s, int index) {
  const std::string& sourceName = s.matches.names[static_cast<std::size_t>(index)];
  const EntryBinding& source = s.matches.entries[static_cast<std::size_t>(index)];
  showFileStart(s.console, index);
  // Another file under the name is not the one that was judged: it is not
  // read and nothing is written for it. A file that is gone ends the
  // program with its code when it is opened, as a missing source does.
  if (entryState(source) == EntryState::replaced) {
    tell(s, "Skipped " + sourceName + ": it is no longer the file that was checked.");
    return FileEnd::next;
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
  bindName(s.dos, destinationPath, std::move(destination));
  bound.destination = destinationPath;
  if (!mayWrite(s, sourceName, destinationPath)) return FileEnd::next;

  OpenFiles files;
  if (!startFile(s, sourceName, destinationPath, files)) return FileEnd::next;
  std::int64_t caseNumber = 0;
  if (runDataLoop(s, sourceName, files, caseNumber) == CasesEnd::stopSession) {
    // The destination keeps its header and the cases so far, no trailer.
    closeFiles(s, files, caseNumber, false);
    return FileEnd::stopSession;
  }
  showFileFinished(s.console);
  closeFiles(s, files, caseNumber, s.target == FileVariant::pc);
  return FileEnd::next;
}

void translateAll(Session& s) {
  int filesToDo = static_cast<int>(s.matches.names.size());
  drawProgressScreen(s.console, filesToDo);
  for (int i = 0; i < filesToDo; ++i)
    if (translateFile(s, i) == FileEnd::stopSession) break;
  stayVisible(s.console);
  // The summary counts every name of the list, also after a stop with
  // (S)ession: the names that were let go count as done.
  showSessionDone(s.console, filesToDo);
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
  Session session{console, dos, source, target, {}, {}, {}, {}, {}, {}};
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
  if (!startOver)
    session.destinationDirectory = openDirectoryHandle(
        dos, std::string(1, session.settings.destinationDrive) + ":" + session.settings.destinationDirectory);
  if (!startOver) {
    selectSourceFiles(console, dos, source, session.matches);
    if (session.matches.names.empty())
      showNoValidFiles(console);
    else
      translateAll(session);
  }
  setWindow(console, 1, 1, 80, 25);
}

}  // namespace tramo
