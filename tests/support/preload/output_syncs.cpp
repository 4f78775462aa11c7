// Preloaded (LD_PRELOAD) into tramo and vtbtool by their tests, to see in
// what order a run syncs and names its outputs. With TRAMO_SYNC_LOG naming
// a file, each call below appends one line to it once it has returned:
//   sync TID RC INODE dir|file          fsync, fdatasync
//   name TID RC INODE DIRINODE NAME     linkat, renameat, renameat2, rename
//   mkdir TID RC DIRINODE INODE         mkdir, mkdirat
//   vanish TID RC PATH                  (below)
// where an INODE is st_dev:st_ino, that of a name being what it names
// before the call. With TRAMO_VANISH_AT_ACCESS naming an entry, the first
// faccessat of a name with its last component (or the one numbered by
// TRAMO_VANISH_AT_CHECK) removes the entry before it looks: it goes
// between the caller's look at it and its check of access, as when another
// process removes it then. With TRAMO_TAKE_PRIVATE set, the first private
// directory a run makes (".tramo-...") is taken as a neighbour's cleaner
// takes a directory that no run has locked: "made", removed as soon as it
// is made; "locked", locked and removed by another open of it just before
// the run's own lock. A line "take TID RC NAME" says it was done.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function real(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

std::string inode(const struct stat& info) { return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino); }

std::string inodeAt(int directory, const char* path, int flags) {
  struct stat info {};
  if (::fstatat(directory, path, &info, flags) != 0) return "-";
  return inode(info);
}

void note(const std::string& line) {
  const char* log = std::getenv("TRAMO_SYNC_LOG");
  if (log == nullptr) return;
  const int saved = errno;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());  // one write: whole lines among threads
    ::close(fd);
  }
  errno = saved;
}

std::string head(const char* what, int rc) {
  return std::string(what) + " " + std::to_string(::syscall(SYS_gettid)) + " " + std::to_string(rc == 0 ? 0 : errno);
}

std::string parentOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  return slash == path ? "/" : std::string(path, slash);
}

const char* leafOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

int noteSync(const char* what, int fd, int rc) {
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  note(head(what, rc) + " " + (known ? inode(info) : "-") + (known && S_ISDIR(info.st_mode) ? " dir" : " file"));
  return rc;
}

// What a name call names, looked at before the call.
std::string namedBy(int directory, const char* from, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && from[0] == '\0') return inodeAt(directory, "", AT_EMPTY_PATH);
  return inodeAt(directory, from, (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW);
}

int noteName(int rc, const std::string& named, int toDirectory, const char* to) {
  note(head("name", rc) + " " + named + " " + inodeAt(toDirectory, parentOf(to).c_str(), 0) + " " + leafOf(to));
  return rc;
}

int noteMkdir(int rc, int directory, const char* path) {
  note(head("mkdir", rc) + " " + inodeAt(directory, parentOf(path).c_str(), 0) + " " +
       inodeAt(directory, path, AT_SYMLINK_NOFOLLOW));
  return rc;
}

}  // namespace

extern "C" int fsync(int fd) { return noteSync("sync", fd, real<int (*)(int)>("fsync")(fd)); }

extern "C" int fdatasync(int fd) { return noteSync("sync", fd, real<int (*)(int)>("fdatasync")(fd)); }

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  const std::string named = namedBy(fromDirectory, from, flags);
  const int rc =
      real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDirectory, from, toDirectory, to, flags);
  return noteName(rc, named, toDirectory, to);
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  const std::string named = namedBy(fromDirectory, from, 0);
  const int rc = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDirectory, from,
                                                                                              toDirectory, to, flags);
  return noteName(rc, named, toDirectory, to);
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  const std::string named = namedBy(fromDirectory, from, 0);
  const int rc = real<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from, toDirectory, to);
  return noteName(rc, named, toDirectory, to);
}

extern "C" int rename(const char* from, const char* to) {
  const std::string named = namedBy(AT_FDCWD, from, 0);
  return noteName(real<int (*)(const char*, const char*)>("rename")(from, to), named, AT_FDCWD, to);
}

// Is this the first private directory, to be taken as TRAMO_TAKE_PRIVATE asks?
bool takenWhen(const char* when, const char* path) {
  static std::atomic<bool> taken{false};
  const char* take = std::getenv("TRAMO_TAKE_PRIVATE");
  return take != nullptr && std::strcmp(take, when) == 0 && std::strncmp(leafOf(path), ".tramo-", 7) == 0 &&
         !taken.exchange(true);
}

extern "C" int mkdirat(int directory, const char* path, mode_t mode) {
  const int rc = real<int (*)(int, const char*, mode_t)>("mkdirat")(directory, path, mode);
  noteMkdir(rc, directory, path);
  if (rc == 0 && takenWhen("made", path)) note(head("take", ::unlinkat(directory, path, AT_REMOVEDIR)) + " " + path);
  return rc;
}

extern "C" int flock(int fd, int operation) {
  struct stat info {};
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && ::readlink(link.c_str(), path, sizeof path - 1) > 0 &&
      takenWhen("locked", path)) {
    // The cleaner's own open of the directory holds the lock while it
    // removes it; the run's lock is asked for meanwhile.
    const int cleaner = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int locked = cleaner >= 0 ? real<int (*)(int, int)>("flock")(cleaner, LOCK_EX | LOCK_NB) : -1;
    note(head("take", locked == 0 ? ::rmdir(path) : -1) + " " + path);
    const int rc = real<int (*)(int, int)>("flock")(fd, operation);
    const int saved = errno;
    if (cleaner >= 0) ::close(cleaner);
    errno = saved;
    return rc;
  }
  return real<int (*)(int, int)>("flock")(fd, operation);
}

extern "C" int mkdir(const char* path, mode_t mode) {
  return noteMkdir(real<int (*)(const char*, mode_t)>("mkdir")(path, mode), AT_FDCWD, path);
}

extern "C" int faccessat(int directory, const char* path, int mode, int flags) {
  static std::atomic<int> checks{0};
  const char* vanish = std::getenv("TRAMO_VANISH_AT_ACCESS");
  const char* number = std::getenv("TRAMO_VANISH_AT_CHECK");
  if (vanish != nullptr && std::strcmp(leafOf(vanish), leafOf(path)) == 0 &&
      ++checks == (number != nullptr ? std::atoi(number) : 1))
    note(head("vanish", ::unlink(vanish)) + " " + vanish);
  return real<int (*)(int, const char*, int, int)>("faccessat")(directory, path, mode, flags);
}
