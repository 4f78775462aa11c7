#include "vtbtool/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vtbtool/messages.h"

namespace tramo {

SourceFile::~SourceFile() {
  if (fd >= 0) ::close(fd);
}

namespace {

const char* const descriptorDirectory = "/proc/self/fd";

bool descriptorsVisible() {
  static const bool visible = ::access(descriptorDirectory, X_OK) == 0;
  return visible;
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

std::string openSource(const std::string& argument, SourceFile& file) {
  file.argument = argument;
  if (argument == "-") return "standard input is not read yet (name a file called - as ./-)";
  // Never blocks on a FIFO or a device: those are refused below unread.
  file.fd = ::open(argument.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) return hostWords(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return hostWords(errno);
  if (S_ISDIR(info.st_mode)) return hostWords(EISDIR);
  // A pipe or device has no size and cannot be read twice from its start.
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  file.identity = HostIdentity{info.st_dev, info.st_ino};
  file.size = info.st_size;
  auto dosPath = dosPathOfDescriptor(file.fd, argument);
  if (!dosPath) return "cannot be reopened: /proc is not mounted and the name no longer leads to the file";
  file.dosPath = *dosPath;
  // The header is read through the DOS view, which opens the file again:
  // where that fails (no free descriptor) the reason is the host's, not a
  // verdict on the file's bytes.
  Dos dos = sourceDos();
  DosFile again;
  openExisting(dos, again, file.dosPath);
  if (int code = ioResult(dos)) return hostWordsForDos(code);
  closeFile(dos, again);
  return {};
}

FormChoice chooseForm(bool validPc, bool validMac, std::optional<FileVariant> target, FileVariant claimed) {
  if (target) {
    const FileVariant from = otherForm(*target);
    if (from == FileVariant::pc ? validPc : validMac) return {FormVerdict::readAs, from};
    if (*target == FileVariant::pc ? validPc : validMac) return {FormVerdict::alreadyInTarget, *target};
    return {FormVerdict::validInNeither, from};
  }
  if (validPc && validMac) return {FormVerdict::validInBoth, claimed};
  if (validPc) return {FormVerdict::readAs, FileVariant::pc};
  if (validMac) return {FormVerdict::readAs, FileVariant::mac};
  return {FormVerdict::validInNeither, claimed};
}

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

}  // namespace tramo
