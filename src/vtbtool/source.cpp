#include "vtbtool/source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "vtbtool/messages.h"
#include "vtbtool/stop.h"

namespace tramo {

SourceFile::~SourceFile() {
  if (fd >= 0) ::close(fd);
  if (streamFd >= 0) ::close(streamFd);
}

namespace {

const char* const descriptorDirectory = "/proc/self/fd";

bool descriptorsVisible() {
  static const bool visible = ::access(descriptorDirectory, X_OK) == 0;
  return visible;
}

// Waits until a writer of the FIFO open as `fd` has written or closed it.
// Returns 0, or errno (EINTR when a stopping signal came meanwhile).
int waitForWriter(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&wanted, 1, -1) > 0) return 0;
    if (errno != EINTR) return errno;
    if (stopSignal() != 0) return EINTR;
  }
}

}  // namespace

Dos sourceDos() { return makeDos(descriptorsVisible() ? descriptorDirectory : "/"); }

std::optional<std::string> dosPathOfDescriptor(int fd, const std::string& hostName) {
  const Dos dos = sourceDos();
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return std::nullopt;
  auto same = [&](const std::string& path) {
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && found.st_dev == opened.st_dev && found.st_ino == opened.st_ino;
  };
  if (descriptorsVisible()) {
    std::string entry = std::string(descriptorDirectory) + "/" + std::to_string(fd);
    return same(entry) ? dosPathOfHost(dos, entry) : std::nullopt;
  }
  char real[PATH_MAX];
  if (::realpath(hostName.c_str(), real) == nullptr || !same(real)) return std::nullopt;
  return dosPathOfHost(dos, real);
}

namespace {

// Enough of a stream's first bytes for the longest header of either form
// (a PC header of 20 comment records and 256 names is 5081 bytes).
constexpr std::size_t streamHeadBytes = 8192;

bool stopRequested() { return stopSignal() != 0; }

// Copies the rest of the stream into an unnamed temporary file.
std::string spoolStream(SourceFile& file) {
  file.spool = std::make_unique<StagingFile>();
  if (int error = createStagingFile(*file.spool)) return "cannot be copied for reading: " + hostWords(error);
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = ::read(file.streamFd, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR && stopSignal() == 0) continue;
      return hostWords(errno);
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(file.spool->file.fd, chunk.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR && stopSignal() == 0) continue;
      if (put <= 0) return "cannot be copied for reading: " + hostWords(put < 0 ? errno : ENOSPC);
      done += put;
    }
  }
  ::close(file.streamFd);
  file.streamFd = -1;
  file.fd = ::dup(file.spool->file.fd);
  return {};
}

// The file open as `file.fd` as the source: its identity, size and DOS path.
std::string takeRegular(SourceFile& file) {
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return hostWords(errno);
  file.identity = HostIdentity{info.st_dev, info.st_ino};
  file.size = info.st_size;
  if (int error = takeFingerprint(file.fd, file.fingerprint)) return hostWords(error);
  auto dosPath = dosPathOfDescriptor(file.fd, file.spool ? file.spool->hostPath : file.argument);
  if (!dosPath) return "cannot be reopened: /proc is not mounted and the name no longer leads to the file";
  file.dosPath = *dosPath;
  // The header is read through the DOS view, which opens the file again:
  // where that fails (no free descriptor) the reason is the host's, not a
  // verdict on the file's bytes.
  Dos dos = sourceDos();
  DosFile again;
  openForReading(dos, again, file.dosPath);
  if (int code = ioResult(dos)) return hostWordsForDos(code);
  closeFile(dos, again);
  return {};
}

// Reads the stream's first bytes into an unnamed file in memory, where the
// header readers judge them as they judge any file.
std::string takeStream(SourceFile& file) {
  file.isStream = true;
  file.size = -1;
  startCaseStream(file.stream, file.streamFd, nullptr, 0);
  file.stream.stopped = stopRequested;
  const std::size_t head = readAhead(file.stream, streamHeadBytes);
  if (file.stream.error != 0) return hostWords(file.stream.error);
  file.fd = ::memfd_create("vtbtool-head", MFD_CLOEXEC);
  if (file.fd < 0) return "cannot be read: " + hostWords(errno);
  if (::write(file.fd, streamBytes(file.stream), head) != static_cast<ssize_t>(head))
    return "cannot be read: " + hostWords(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return hostWords(errno);
  file.identity = HostIdentity{info.st_dev, info.st_ino};
  auto dosPath = dosPathOfDescriptor(file.fd, "");
  if (!dosPath) return "cannot be read as a stream: /proc is not mounted";
  file.dosPath = *dosPath;
  return {};
}

}  // namespace

std::string openSource(const std::string& argument, SourceFile& file, StreamInput streams) {
  file.argument = argument;
  struct stat info {};
  if (argument == "-") {
    file.streamFd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (file.streamFd < 0) return hostWords(errno);
    if (::fstat(file.streamFd, &info) != 0) return hostWords(errno);
    if (S_ISDIR(info.st_mode)) return hostWords(EISDIR);
    // A regular file at its start is read as that file.
    if (S_ISREG(info.st_mode) && ::lseek(file.streamFd, 0, SEEK_CUR) == 0) {
      file.fd = std::exchange(file.streamFd, -1);
      return takeRegular(file);
    }
  } else {
    // Not blocking at the open of a FIFO without a writer; see below.
    const int fd = ::open(argument.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return hostWords(errno);
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      return hostWords(error);
    }
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return hostWords(EISDIR);
    }
    if (S_ISREG(info.st_mode)) {
      file.fd = fd;
      return takeRegular(file);
    }
    file.streamFd = fd;
    // A FIFO waits for its writer, as any reader of it does. Not by a
    // second, blocking open: the first open already let a writer in, which
    // may have written everything and gone before the second, which would
    // then wait for ever while the data went with the first descriptor.
    // The descriptor held waits instead, until the writer has written or
    // gone (POLLHUP comes only once a writer has been there).
    if (S_ISFIFO(info.st_mode))
      if (int error = waitForWriter(fd)) return hostWords(error);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (streams == StreamInput::readAsStream) return takeStream(file);
  if (std::string why = spoolStream(file); !why.empty()) return why;
  return takeRegular(file);
}

std::string sourceChange(const SourceFile& file) {
  if (file.isStream) return {};
  const int result = compareFingerprint(file.fd, file.fingerprint);
  if (result == sourceChanged) return "changed while it was read";
  return result == 0 ? std::string() : "cannot be measured after reading: " + hostWords(result);
}

std::string sourceName(const SourceFile& file) { return file.argument == "-" ? "standard input" : file.argument; }

FormChoice judgeSource(Dos& dos, SourceFile& file, std::optional<FileVariant> target, std::string& problem) {
  SystemFileHeader pc, mac;
  std::string pcProblem = headerProblem(dos, FileVariant::pc, file.dosPath, pc);
  std::string macProblem = headerProblem(dos, FileVariant::mac, file.dosPath, mac);
  // The PC form begins with its lead byte and the opening record's length byte.
  std::uint8_t start[2] = {0, 0};
  const bool claimsPc = ::pread(file.fd, start, 2, 0) == 2 && start[0] == fileLeadByte && start[1] == 6;
  FormChoice choice =
      chooseForm(pcProblem.empty(), macProblem.empty(), target, claimsPc ? FileVariant::pc : FileVariant::mac);
  file.form = choice.form;
  file.header = choice.form == FileVariant::pc ? pc : mac;
  problem = choice.form == FileVariant::pc ? pcProblem : macProblem;
  return choice;
}

const char* formName(FileVariant form) { return form == FileVariant::pc ? "PC" : "Macintosh"; }

std::string createOutputFor(OutputDirectory& directory, const std::string& name, const SourceFile& source, bool force,
                            TemporaryOutput& temporary) {
  if (name.empty() || name == "." || name == "..") return hostWords(EISDIR);
  struct stat entry {};
  if (::fstatat(directory.fd, name.c_str(), &entry, 0) == 0 && S_ISDIR(entry.st_mode)) return hostWords(EISDIR);
  if (std::string refusal = outputRefusal(directory, name, "", source.identity, force); !refusal.empty())
    return refusal;
  struct stat from {};
  const bool fromFile = source.fd >= 0 && !source.isStream && ::fstat(source.fd, &from) == 0 && S_ISREG(from.st_mode);
  std::optional<SourceAccess> access = source.access;
  if (!access && fromFile) access = sourceAccessOf(source.fd);
  if (source.access) from.st_mode = source.access->mode;
  const bool withMode = fromFile || source.access;
  if (int error = createTemporary(directory, outputModeFor(directory, name, withMode ? &from : nullptr, force),
                                  temporary, access ? &*access : nullptr))
    return hostWords(error);
  return {};
}

}  // namespace tramo
