#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/signals.h"

namespace tramo {

namespace {

constexpr int dosInvalidDrive = 15;

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// Characters DOS allows in a short name besides letters and digits.
bool isShortNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Host directory at the root of a drive, or empty when the letter names no drive.
std::string driveRoot(const Dos& dos, char drive) {
  drive = static_cast<char>(upper(std::string_view(&drive, 1))[0]);
  if (drive == 'C') return dos.driveCRoot;
  if (drive == 'Z') return "/";
  return {};
}

std::string joinHost(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::vector<std::string>& currentPathOf(Dos& dos, char drive) { return dos.currentPath[drive - 'A']; }

// Counts the call and answers whether the fault seam makes it fail.
bool faultFires(Dos& dos, DosOp op) {
  long& byOp = dos.calls.byOp[static_cast<int>(op)];
  bool fires = dos.fault.armed && (dos.fault.anyOp ? dos.calls.total == dos.fault.callIndex
                                                   : (dos.fault.op == op && byOp == dos.fault.callIndex));
  ++byOp;
  ++dos.calls.total;
  if (fires) dos.fault.armed = false;
  return fires;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A listing made within this long after the directory last changed may have
// missed a change made in the same tick of the host's clock.
constexpr long settledNanoseconds = 50'000'000;

bool isSettled(const CachedListing& listing) {
  long long gap = (static_cast<long long>(listing.listedAt.tv_sec) - listing.modified.tv_sec) * 1'000'000'000LL +
                  (listing.listedAt.tv_nsec - listing.modified.tv_nsec);
  return gap >= settledNanoseconds;
}

void readListing(Dos* dos, const std::string& hostDirectory, CachedListing& listing);
void assignAlias(CachedListing& listing, DirectoryEntry& entry);
std::string aliasAmong(const CachedListing& listing, const std::string& hostName);
void noteChange(Dos& dos, const std::string& hostDirectory, const struct stat& before, const std::string& hostName,
                bool added);

// The listing of a directory, through the cache: one scan serves every
// lookup until the directory changes. With `settled`, a listing made just as
// the directory changed is made again: a lookup that missed in it, or a
// search, may otherwise not see a file created in the same tick.
CachedListing& listingOf(Dos& dos, const std::string& hostDirectory, bool settled) {
  struct stat info {};
  bool statted = ::stat(hostDirectory.c_str(), &info) == 0;
  auto found = dos.listings.find(hostDirectory);
  if (statted && found != dos.listings.end() && info.st_ino == found->second.inode &&
      info.st_dev == found->second.device && sameTime(info.st_mtim, found->second.modified) &&
      (!settled || isSettled(found->second)))
    return found->second;
  if (found == dos.listings.end() && dos.listings.size() >= 16) dos.listings.erase(dos.listings.begin());
  CachedListing& listing = dos.listings[hostDirectory];
  listing = {};
  readListing(&dos, hostDirectory, listing);
  listing.inode = statted ? info.st_ino : 0;
  listing.device = statted ? info.st_dev : 0;
  listing.modified = statted ? info.st_mtim : timespec{};
  return listing;
}

const std::vector<DirectoryEntry>& entriesOf(Dos& dos, const std::string& hostDirectory, bool settled) {
  return listingOf(dos, hostDirectory, settled).entries;
}

// A name as typed: a trailing period is no part of it ("SUB." is "SUB").
std::string typedName(const std::string& component) {
  if (component.size() > 1 && component.back() == '.' && component != "..")
    return component.substr(0, component.size() - 1);
  return component;
}

// A component names the entry whose DOS name it is; one led by exactHostName
// names the entry whose host name is the rest exactly.
const DirectoryEntry* findEntry(const std::vector<DirectoryEntry>& entries, const std::string& component) {
  if (!component.empty() && component[0] == exactHostName) {
    std::string_view host = std::string_view(component).substr(1);
    for (const auto& entry : entries)
      if (entry.hostName == host) return &entry;
    return nullptr;
  }
  const std::string name = upper(typedName(component));
  auto at = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const DirectoryEntry& entry, const std::string& n) { return entry.dosName < n; });
  if (at != entries.end() && at->dosName == name) return &*at;
  return nullptr;
}

// A host name that is exactly named needs no listing: the host says what it is.
std::optional<DirectoryEntry> exactEntry(const std::string& hostDirectory, const std::string& component) {
  std::string host = component.substr(1);
  if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::stat(joinHost(hostDirectory, host).c_str(), &info) != 0) {
    struct stat link {};
    if (::lstat(joinHost(hostDirectory, host).c_str(), &link) != 0) return std::nullopt;
  }
  DirectoryEntry entry;
  entry.hostName = host;
  entry.dosName = component;
  entry.isHidden = host[0] == '.';
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.isOrdinaryFile = S_ISREG(info.st_mode);
  return entry;
}

std::optional<DirectoryEntry> lookUp(Dos& dos, const std::string& hostDirectory, const std::string& component) {
  if (!component.empty() && component[0] == exactHostName) return exactEntry(hostDirectory, component);
  if (const auto* entry = findEntry(entriesOf(dos, hostDirectory, false), component)) return *entry;
  if (const auto* entry = findEntry(entriesOf(dos, hostDirectory, true), component)) return *entry;
  return std::nullopt;
}

// A DOS path taken apart and found on the host.
struct ResolvedPath {
  char drive = 'C';
  std::vector<std::string> components;  // DOS names from the drive's root
  std::string hostPath;
  bool exists = false;
  bool isDirectory = false;
  std::string missingName;  // when !exists: the last component, as typed, upper-cased
};

// Resolves `path` (optional drive, absolute or relative, "\" or "/" as
// separators). Every component but the last must be an existing directory;
// the last may be missing when `allowMissingLast`. Returns 0 or a DOS code.
int resolve(Dos& dos, std::string_view path, bool allowMissingLast, ResolvedPath& out) {
  out = {};
  out.drive = dos.currentDrive;
  if (path.size() >= 2 && path[1] == ':') {
    if (!isDriveLetter(path[0])) return dosInvalidDrive;
    out.drive = upper(path.substr(0, 1))[0];
    path.remove_prefix(2);
  }
  std::string root = driveRoot(dos, out.drive);
  if (root.empty()) return dosInvalidDrive;
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');

  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    std::string part(path.substr(start, end - start));
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }

  // Walk from the drive's root, or from the current directory's host path.
  std::vector<std::string> walked = absolute ? std::vector<std::string>() : currentPathOf(dos, out.drive);
  std::vector<std::string> hosts;  // host directory at each depth of `walked`
  std::string host = root;
  if (!absolute && !walked.empty()) {
    host = dos.currentHost[out.drive - 'A'];
    hosts.assign(walked.size(), std::string());
    hosts.back() = host;
  }
  out.isDirectory = true;  // a drive's root
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool isLast = i + 1 == parts.size();
    const std::string& component = parts[i];
    if (component == "..") {
      if (!walked.empty()) {
        walked.pop_back();
        hosts.pop_back();
        if (hosts.empty()) {
          host = root;
        } else if (hosts.back().empty()) {
          // Climbing above where the walk started: the parent on the host.
          host = host.substr(0, host.find_last_of('/'));
          if (host.empty()) host = "/";
          hosts.back() = host;
        } else {
          host = hosts.back();
        }
      }
      out.isDirectory = true;
      continue;
    }
    auto entry = lookUp(dos, host, component);
    if (!entry) {
      if (isLast && allowMissingLast) {
        out.components = walked;
        // New files and directories get the DOS (upper-case) name; an exact
        // host name is kept as it is.
        out.missingName = component[0] == exactHostName ? component.substr(1) : upper(typedName(component));
        out.hostPath = joinHost(host, out.missingName);
        return 0;
      }
      return isLast ? dosFileNotFound : dosPathNotFound;
    }
    if (!isLast && !entry->isDirectory) return dosPathNotFound;
    host = joinHost(host, entry->hostName);
    walked.push_back(entry->dosName[0] == exactHostName ? entry->hostName : entry->dosName);
    hosts.push_back(host);
    out.isDirectory = entry->isDirectory;
  }
  out.components = walked;
  out.hostPath = host;
  out.exists = true;
  return 0;
}

std::string fcbPart(std::string_view part, std::size_t width) {
  std::string result;
  for (char c : part) {
    if (result.size() >= width) break;
    if (c == '*') {
      result.append(width - result.size(), '?');
      break;
    }
    result.push_back(c);
  }
  result.append(width - result.size(), ' ');
  return result;
}

// A name as the 11 characters of a DOS directory entry: base, then extension.
std::string fcbForm(std::string_view name, bool isPattern) {
  std::size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // A pattern with an empty name part, such as ".VTB", matches every name
  // with that extension.
  if (isPattern && base.empty() && dot != std::string_view::npos) base = "*";
  return fcbPart(base, 8) + fcbPart(extension, 3);
}

bool ensureBuffer(DosFile& file) {
  if (!file.buffer) file.buffer.reset(new std::uint8_t[dosBufferSize]);
  return true;
}

// Hands written bytes to the host. Returns 0 or the host's errno. Only an
// explicit flush may end the program on a signal; a close never throws.
int flushBuffer(DosFile& file, bool mayEnd = false) {
  if (!file.dirty) return 0;
  std::size_t done = 0;
  int error = 0;
  while (done < file.bufferLength) {
    ssize_t n = ::pwrite(file.fd, file.buffer.get() + done, file.bufferLength - done,
                         file.bufferStart + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        if (mayEnd && file.dos) keepResponsive(*file.dos);
        continue;
      }
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  file.dirty = false;
  file.bufferStart = file.position;
  file.bufferLength = 0;
  return error;
}

int closeHandle(DosFile& file) {
  int error = flushBuffer(file);
  if (::close(file.fd) != 0 && error == 0) error = errno;
  file.fd = -1;
  file.buffer.reset();
  file.bufferLength = 0;
  return error;
}

int openHost(Dos& dos, DosFile& file, const std::string& hostPath, int flags) {
  int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file.fd = fd;
  file.dos = &dos;
  file.hostPath = hostPath;
  file.position = 0;
  file.bufferStart = 0;
  file.bufferLength = 0;
  file.dirty = false;
  return 0;
}

HostIdentity identityOf(const struct stat& info) { return HostIdentity{info.st_dev, info.st_ino}; }

// Takes over a descriptor opened without waiting (O_NONBLOCK): a file that
// is no regular file is never read or written; a regular one goes back to
// ordinary blocking transfers.
int adoptBound(Dos& dos, DosFile& file, int fd, const EntryBinding& binding, struct stat& info) {
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return EACCES;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
  file.dos = &dos;
  file.hostPath = joinHost(binding.directory->hostPath, binding.hostName);
  file.position = 0;
  file.bufferStart = 0;
  file.bufferLength = 0;
  file.dirty = false;
  return 0;
}

// Opens a bound entry. A source opens for reading only and must still be
// the file that was judged; a destination opens without following a link
// and must be the file that was created.
int openBound(Dos& dos, DosFile& file, EntryBinding& binding) {
  if (!binding.directory) return dosPathNotFound;
  int flags = binding.isDestination ? (O_RDWR | O_NOFOLLOW) : O_RDONLY;
  int fd = ::openat(binding.directory->fd, binding.hostName.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return dosCodeFor(errno, DosOp::open);
  struct stat info {};
  if (int error = adoptBound(dos, file, fd, binding, info)) return dosCodeFor(error, DosOp::open);
  if (binding.identity && identityOf(info) != *binding.identity) {
    closeHandle(file);
    return dosFileNotFound;  // another file has taken the name
  }
  file.readOnly = !binding.isDestination;
  return 0;
}

// Creates or reopens a bound destination: never through a symbolic link,
// never truncating before the opened file has been compared with every
// source; only then is it emptied.
int createBound(Dos& dos, DosFile& file, EntryBinding& binding) {
  binding.refusal = Refusal::none;
  if (!binding.directory) return dosPathNotFound;
  if (!binding.isDestination) {
    binding.refusal = Refusal::isSource;
    return dosAccessDenied;
  }
  const DirectoryHandle& directory = *binding.directory;
  struct stat before {};
  ::fstat(directory.fd, &before);
  bool existed = identityIn(directory, binding.hostName, false).has_value();
  int fd =
      ::openat(directory.fd, binding.hostName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) binding.refusal = Refusal::symbolicLink;
    return dosCodeFor(error, DosOp::create);
  }
  struct stat info {};
  if (int error = adoptBound(dos, file, fd, binding, info)) {
    binding.refusal = Refusal::notOrdinary;
    return dosCodeFor(error, DosOp::create);
  }
  HostIdentity identity = identityOf(info);
  if (binding.forbidden.count(identity)) {
    binding.refusal = Refusal::isSource;
    closeHandle(file);
    return dosAccessDenied;
  }
  if (binding.identity && *binding.identity != identity) {
    binding.refusal = Refusal::notSameEntry;
    closeHandle(file);
    return dosAccessDenied;
  }
  binding.identity = identity;
  file.readOnly = false;
  if (::ftruncate(file.fd, 0) != 0) return dosCodeFor(errno, DosOp::create);
  if (!existed) noteChange(dos, directory.hostPath, before, binding.hostName, true);
  return 0;
}

// Removes a bound destination only while its name still leads to the file
// that was created.
int removeBound(Dos& dos, EntryBinding& binding) {
  if (!binding.directory || !binding.isDestination || !binding.identity) return dosAccessDenied;
  const DirectoryHandle& directory = *binding.directory;
  auto now = identityIn(directory, binding.hostName, false);
  if (!now) return dosFileNotFound;
  if (*now != *binding.identity) return dosAccessDenied;
  struct stat before {};
  ::fstat(directory.fd, &before);
  if (::unlinkat(directory.fd, binding.hostName.c_str(), 0) != 0) return dosCodeFor(errno, DosOp::remove);
  noteChange(dos, directory.hostPath, before, binding.hostName, false);
  binding.identity.reset();
  return 0;
}

}  // namespace

DosFile::~DosFile() {
  if (fd >= 0) closeHandle(*this);
}

DirectoryHandle::~DirectoryHandle() {
  if (fd >= 0) ::close(fd);
}

void keepResponsive(Dos& dos) {
  // The clock is read on every 32nd call only; a call costs a few
  // nanoseconds otherwise.
  if ((++dos.busyCalls & 31u) != 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long elapsed = (static_cast<long long>(now.tv_sec) - dos.lastBusyCheck.tv_sec) * 1'000'000'000LL +
                      (now.tv_nsec - dos.lastBusyCheck.tv_nsec);
  if (elapsed < 20'000'000) return;
  dos.lastBusyCheck = now;
  endOnSignal();
  if (dos.onBusy) dos.onBusy(dos.busyContext);
}

std::shared_ptr<DirectoryHandle> openDirectoryHandle(Dos& dos, std::string_view path) {
  ResolvedPath resolved;
  if (resolve(dos, path, false, resolved) != 0 || !resolved.exists || !resolved.isDirectory) return nullptr;
  // O_PATH: a directory that may not be read is still held.
  int fd = ::open(resolved.hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<DirectoryHandle>();
  handle->fd = fd;
  handle->hostPath = resolved.hostPath;
  struct stat info {};
  if (::fstat(fd, &info) == 0) handle->identity = identityOf(info);
  return handle;
}

std::optional<HostIdentity> identityIn(const DirectoryHandle& directory, const std::string& hostName, bool followLink) {
  struct stat info {};
  if (::fstatat(directory.fd, hostName.c_str(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identityOf(info);
}

bool isSymbolicLinkIn(const DirectoryHandle& directory, const std::string& hostName) {
  struct stat info {};
  return ::fstatat(directory.fd, hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool isOrdinaryFileIn(const DirectoryHandle& directory, const std::string& hostName) {
  struct stat info {};
  return ::fstatat(directory.fd, hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

std::optional<EntryFacts> bindEntry(Dos& dos, const std::shared_ptr<DirectoryHandle>& directory,
                                    std::string_view dosName) {
  if (!directory) return std::nullopt;
  const DirectoryEntry* entry = findEntry(entriesOf(dos, directory->hostPath, false), std::string(dosName));
  if (!entry) entry = findEntry(entriesOf(dos, directory->hostPath, true), std::string(dosName));
  if (!entry) return std::nullopt;
  struct stat info {};
  if (::fstatat(directory->fd, entry->hostName.c_str(), &info, 0) != 0) return std::nullopt;
  EntryFacts facts;
  facts.binding.directory = directory;
  facts.binding.hostName = entry->hostName;
  facts.binding.identity = identityOf(info);
  facts.size = info.st_size;
  facts.isOrdinary = S_ISREG(info.st_mode);
  return facts;
}

void bindName(Dos& dos, const std::string& name, EntryBinding binding) { dos.boundNames[name] = std::move(binding); }

void unbindName(Dos& dos, std::string_view name) {
  if (auto found = dos.boundNames.find(name); found != dos.boundNames.end()) dos.boundNames.erase(found);
}

EntryBinding* boundEntry(Dos& dos, std::string_view name) {
  if (dos.boundNames.empty()) return nullptr;
  auto found = dos.boundNames.find(name);
  return found == dos.boundNames.end() ? nullptr : &found->second;
}

EntryState entryState(const EntryBinding& binding) {
  if (!binding.directory) return EntryState::gone;
  auto now = identityIn(*binding.directory, binding.hostName);
  if (!now) return EntryState::gone;
  return binding.identity && *now != *binding.identity ? EntryState::replaced : EntryState::same;
}

std::string dosNameIn(Dos& dos, const DirectoryHandle& directory, const std::string& hostName) {
  CachedListing& listing = listingOf(dos, directory.hostPath, false);
  if (auto known = listing.dosNameByHost.find(hostName); known != listing.dosNameByHost.end()) return known->second;
  // Not there yet: the name it will show as once created.
  std::string name = upper(hostName);
  if (hostName[0] != '.' && isValidShortName(name) && !listing.taken.count(name)) return name;
  return aliasAmong(listing, hostName);
}

// How host errors become DOS codes:
//   ENOENT                          2 file not found (3 when a directory on the way is missing)
//   ENOTDIR, ENAMETOOLONG, ELOOP    3 path not found
//   EMFILE, ENFILE                  4 too many open files
//   EACCES, EPERM, EROFS, EISDIR,
//   EEXIST, ETXTBSY, EBUSY          5 access denied
//   EBADF                         103 file not open
//   ENOSPC, EDQUOT, EFBIG         101 disk write error (a full disk)
//   EIO and the rest              100 on reading, 101 on writing, 5 otherwise
int dosCodeFor(int hostError, DosOp op) {
  bool writing = op == DosOp::write || op == DosOp::close || op == DosOp::truncate || op == DosOp::create;
  switch (hostError) {
    case 0:
      return 0;
    case ENOENT:
      return op == DosOp::changeDirectory || op == DosOp::makeDirectory ? dosPathNotFound : dosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dosPathNotFound;
    case EMFILE:
    case ENFILE:
      return dosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return dosAccessDenied;
    case EBADF:
      return dosFileNotOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dosWriteError;
    default:
      if (op == DosOp::read || op == DosOp::seek || op == DosOp::position || op == DosOp::size) return dosReadError;
      return writing ? dosWriteError : dosAccessDenied;
  }
}

bool isValidShortName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (!std::all_of(base.begin(), base.end(), isShortNameCharacter)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 &&
         std::all_of(extension.begin(), extension.end(), isShortNameCharacter);
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  std::string p = fcbForm(upper(pattern), true);
  std::string n = fcbForm(upper(name), false);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

namespace {

// Base and extension of a long host name as an alias can hold them.
void aliasParts(const std::string& hostName, std::string& base, std::string& extension) {
  std::string host = upper(hostName);
  std::size_t firstNonDot = host.find_first_not_of('.');
  host = firstNonDot == std::string::npos ? std::string() : host.substr(firstNonDot);
  std::size_t dot = host.rfind('.');
  base.clear();
  extension.clear();
  for (std::size_t i = 0; i < (dot == std::string::npos ? host.size() : dot) && base.size() < 2; ++i)
    if (isShortNameCharacter(host[i])) base.push_back(host[i]);
  if (dot != std::string::npos)
    for (std::size_t i = dot + 1; i < host.size() && extension.size() < 3; ++i)
      if (isShortNameCharacter(host[i])) extension.push_back(host[i]);
  if (base.empty()) base = "_";
  // 32-bit FNV-1a of the whole host name, folded to four hex digits.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : hostName) hash = (hash ^ c) * 16777619u;
  hash = (hash ^ (hash >> 16)) & 0xFFFFu;
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) base.push_back(digits[(hash >> shift) & 0xFu]);
}

// Gives a long name its alias in a listing: the first ~N of its stem that
// is free, counted from where the stem's last alias ended.
void assignAlias(CachedListing& listing, DirectoryEntry& entry) {
  std::string base, extension;
  aliasParts(entry.hostName, base, extension);
  const std::string stem = base + "." + extension;
  int& next = listing.nextNumber[stem];
  if (next == 0) next = 1;
  for (;; ++next) {
    std::string tail = "~" + std::to_string(next);
    std::string alias = base.substr(0, 8 - tail.size()) + tail + (extension.empty() ? "" : "." + extension);
    if (listing.taken.insert(alias).second) {
      entry.dosName = alias;
      ++next;
      return;
    }
  }
}

// The alias assignAlias would give next, leaving the listing as it is.
std::string aliasAmong(const CachedListing& listing, const std::string& hostName) {
  std::string base, extension;
  aliasParts(hostName, base, extension);
  auto found = listing.nextNumber.find(base + "." + extension);
  for (int next = found == listing.nextNumber.end() ? 1 : found->second;; ++next) {
    std::string tail = "~" + std::to_string(next);
    std::string alias = base.substr(0, 8 - tail.size()) + tail + (extension.empty() ? "" : "." + extension);
    if (!listing.taken.count(alias)) return alias;
  }
}

bool takesShortName(const DirectoryEntry& entry) { return !entry.isHidden && isValidShortName(upper(entry.hostName)); }

bool byDosName(const DirectoryEntry& a, const DirectoryEntry& b) { return a.dosName < b.dosName; }

// Reads a host directory into `listing`: every entry with its DOS name.
void readListing(Dos* dos, const std::string& hostDirectory, CachedListing& listing) {
  if (dos) ++dos->calls.directoryScans;
  timespec_get(&listing.listedAt, TIME_UTC);
  std::vector<DirectoryEntry>& entries = listing.entries;
  struct Closer {
    DIR* d;
    ~Closer() {
      if (d) ::closedir(d);
    }
  } directory{::opendir(hostDirectory.c_str())};
  if (directory.d == nullptr) return;
  int directoryFd = ::dirfd(directory.d);
  while (dirent* item = ::readdir(directory.d)) {
    if (dos) keepResponsive(*dos);
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.hostName = name;
    entry.isHidden = name[0] == '.';
    if (item->d_type == DT_REG || item->d_type == DT_DIR) {
      entry.isDirectory = item->d_type == DT_DIR;
      entry.isOrdinaryFile = item->d_type == DT_REG;
    } else {  // a symbolic link or a file system that does not say: ask
      struct stat info {};
      if (::fstatat(directoryFd, name.c_str(), &info, 0) == 0) {
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.isOrdinaryFile = S_ISREG(info.st_mode);
      }
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.hostName < b.hostName; });

  // Names that are valid 8.3 names keep them (the first of several that
  // differ only in case); the others get an alias made from the name, in
  // host-name order, so the same directory always shows the same names.
  for (auto& entry : entries)
    if (takesShortName(entry) && listing.taken.insert(upper(entry.hostName)).second)
      entry.dosName = upper(entry.hostName);
  for (auto& entry : entries) {
    if (dos) keepResponsive(*dos);
    if (entry.dosName.empty()) assignAlias(listing, entry);
  }
  listing.dosNameByHost.reserve(entries.size());
  for (const auto& entry : entries) listing.dosNameByHost.emplace(entry.hostName, entry.dosName);
  std::sort(entries.begin(), entries.end(), byDosName);
}

}  // namespace

std::string aliasOf(const std::string& hostName) {
  std::string base, extension;
  aliasParts(hostName, base, extension);
  return base + "~1" + (extension.empty() ? "" : "." + extension);
}

std::vector<DirectoryEntry> listDosDirectory(const std::string& hostDirectory) {
  CachedListing listing;
  readListing(nullptr, hostDirectory, listing);
  return std::move(listing.entries);
}

namespace {

// After the program's own change to a directory: the cached listing takes
// it in, when nothing else changed the directory since it was read;
// otherwise the listing is dropped and read again when next needed.
void noteChange(Dos& dos, const std::string& hostDirectory, const struct stat& before, const std::string& hostName,
                bool added) {
  auto found = dos.listings.find(hostDirectory);
  if (found == dos.listings.end()) return;
  CachedListing& listing = found->second;
  struct stat after {};
  if (!sameTime(before.st_mtim, listing.modified) || before.st_ino != listing.inode ||
      ::stat(hostDirectory.c_str(), &after) != 0) {
    dos.listings.erase(found);
    return;
  }
  auto& entries = listing.entries;
  auto known = listing.dosNameByHost.find(hostName);
  if (added && known == listing.dosNameByHost.end()) {
    DirectoryEntry entry;
    entry.hostName = hostName;
    entry.isHidden = hostName[0] == '.';
    struct stat info {};
    if (::stat(joinHost(hostDirectory, hostName).c_str(), &info) == 0) {
      entry.isDirectory = S_ISDIR(info.st_mode);
      entry.isOrdinaryFile = S_ISREG(info.st_mode);
    }
    if (takesShortName(entry) && listing.taken.insert(upper(hostName)).second)
      entry.dosName = upper(hostName);
    else
      assignAlias(listing, entry);
    listing.dosNameByHost.emplace(hostName, entry.dosName);
    entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, byDosName), std::move(entry));
  } else if (!added && known != listing.dosNameByHost.end()) {
    auto at = std::lower_bound(entries.begin(), entries.end(), known->second,
                               [](const DirectoryEntry& e, const std::string& name) { return e.dosName < name; });
    if (at != entries.end() && at->hostName == hostName) entries.erase(at);
    listing.taken.erase(known->second);
    listing.dosNameByHost.erase(known);
  }
  listing.modified = after.st_mtim;
}

struct stat statOf(const std::string& hostPath) {
  struct stat info {};
  if (::stat(hostPath.c_str(), &info) != 0) info = {};
  return info;
}

std::string parentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string lastComponent(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

Dos makeDos(const std::string& hostDirectoryForC) {
  Dos dos;
  dos.driveCRoot = hostDirectoryForC;
  return dos;
}

int ioResult(Dos& dos) {
  int result = dos.lastResult;
  dos.lastResult = 0;
  return result;
}

std::string currentDirectory(Dos& dos, int drive) {
  char letter = drive == 0 ? dos.currentDrive : static_cast<char>('A' + drive - 1);
  std::string text = std::string(1, letter) + ":\\";
  if (letter < 'A' || letter > 'Z') return text;
  const auto& path = currentPathOf(dos, letter);
  for (std::size_t i = 0; i < path.size(); ++i) text += (i ? "\\" : "") + path[i];
  return text;
}

int changeDirectory(Dos& dos, std::string_view path) {
  int code = 0;
  if (faultFires(dos, DosOp::changeDirectory)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::changeDirectory);
  } else if (!path.empty()) {
    if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) {
      char drive = upper(path.substr(0, 1))[0];
      if (!driveRoot(dos, drive).empty()) dos.currentDrive = drive;
    }
    if (!(path.size() == 2 && path[1] == ':')) {
      ResolvedPath resolved;
      code = resolve(dos, path, false, resolved);
      if (code == dosFileNotFound) code = dosPathNotFound;
      if (code == 0 && !resolved.isDirectory) code = dosPathNotFound;
      if (code == 0) {
        currentPathOf(dos, resolved.drive) = resolved.components;
        dos.currentHost[resolved.drive - 'A'] = resolved.hostPath;
      }
    }
  }
  dos.lastResult = code;
  return code;
}

int makeDirectory(Dos& dos, std::string_view path) {
  int code = 0;
  ResolvedPath resolved;
  if (faultFires(dos, DosOp::makeDirectory)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::makeDirectory);
  } else if ((code = resolve(dos, path, true, resolved)) != 0) {
    if (code == dosFileNotFound) code = dosPathNotFound;
  } else if (resolved.exists) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    struct stat before = statOf(parent);
    if (::mkdir(resolved.hostPath.c_str(), 0777) != 0)
      code = dosCodeFor(errno, DosOp::makeDirectory);
    else
      noteChange(dos, parent, before, lastComponent(resolved.hostPath), true);
  }
  dos.lastResult = code;
  return code;
}

int findFirst(Dos& dos, std::string_view pattern, int attribute, SearchRecord& record) {
  record = {};
  std::size_t split = pattern.find_last_of("\\/");
  std::string_view directory, namePart = pattern;
  if (split != std::string_view::npos) {
    directory = pattern.substr(0, split + 1);
    namePart = pattern.substr(split + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    directory = pattern.substr(0, 2);
    namePart = pattern.substr(2);
  }
  ResolvedPath resolved;
  std::string directoryText(directory);
  // "X:\" alone and "\" name a root; a trailing separator is dropped otherwise.
  if (directoryText.size() > 1 && (directoryText.back() == '\\' || directoryText.back() == '/') &&
      !(directoryText.size() == 3 && directoryText[1] == ':'))
    directoryText.pop_back();
  if (resolve(dos, directoryText, false, resolved) != 0 || !resolved.isDirectory) return dosPathNotFound;
  if (namePart.empty()) return dosNoMoreFiles;
  // A search shows what is there: a listing made just as the directory
  // changed is made again (see isSettled), any other serves until it changes.
  for (const auto& entry : entriesOf(dos, resolved.hostPath, true)) {
    keepResponsive(dos);
    if (entry.isHidden && !(attribute & 0x02)) continue;
    if (entry.isDirectory ? !(attribute & 0x10) : !entry.isOrdinaryFile) continue;
    if (matchesWildcard(namePart, entry.dosName)) record.matches.push_back(entry.dosName);
  }
  return findNext(dos, record);
}

int findNext(Dos&, SearchRecord& record) {
  if (record.next >= record.matches.size()) return dosNoMoreFiles;
  record.name = record.matches[record.next++];
  return 0;
}

void openExisting(Dos& dos, DosFile& file, std::string_view name) {
  if (file.fd >= 0) closeHandle(file);
  int code = 0;
  ResolvedPath resolved;
  if (faultFires(dos, DosOp::open)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::open);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = openBound(dos, file, *binding);
  } else if ((code = resolve(dos, name, false, resolved)) != 0) {
  } else if (resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    int error = openHost(dos, file, resolved.hostPath, O_RDWR);
    // A write-protected file is still a good source: open it for reading;
    // a write through this handle then reports access denied.
    if (error == EACCES || error == EROFS || error == EPERM || error == ETXTBSY) {
      error = openHost(dos, file, resolved.hostPath, O_RDONLY);
      file.readOnly = error == 0;
    } else {
      file.readOnly = false;
    }
    code = dosCodeFor(error, DosOp::open);
  }
  dos.lastResult = code;
}

void createFile(Dos& dos, DosFile& file, std::string_view name) {
  if (file.fd >= 0) closeHandle(file);
  int code = 0;
  ResolvedPath resolved;
  if (faultFires(dos, DosOp::create)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::create);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = createBound(dos, file, *binding);
  } else if ((code = resolve(dos, name, true, resolved)) != 0) {
    if (code == dosFileNotFound) code = dosPathNotFound;
  } else if (resolved.exists && resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    struct stat before = statOf(parent);
    int flags = resolved.exists ? (O_RDWR | O_TRUNC) : (O_RDWR | O_CREAT | O_EXCL);
    code = dosCodeFor(openHost(dos, file, resolved.hostPath, flags), DosOp::create);
    file.readOnly = false;
    if (code == 0 && !resolved.exists) noteChange(dos, parent, before, lastComponent(resolved.hostPath), true);
  }
  dos.lastResult = code;
}

void readBytes(Dos& dos, DosFile& file, void* buffer, std::size_t count, std::size_t* actual) {
  if (readFromBuffer(dos, file, buffer, count)) {
    if (actual) *actual = count;
    return;
  }
  std::size_t wanted = count;
  int code = 0;
  if (faultFires(dos, DosOp::read)) {
    if (dos.fault.shortTransfer) {
      wanted = std::min(count, dos.fault.shortCount);
    } else {
      dos.lastResult = dosCodeFor(dos.fault.hostError, DosOp::read);
      if (actual) *actual = 0;
      return;
    }
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    if (actual) *actual = 0;
    return;
  }
  ensureBuffer(file);
  if (file.dirty) {
    if (int error = flushBuffer(file)) {
      dos.lastResult = dosCodeFor(error, DosOp::write);
      if (actual) *actual = 0;
      return;
    }
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t moved = 0;
  while (moved < wanted) {
    std::int64_t offset = file.position - file.bufferStart;
    if (offset >= 0 && static_cast<std::uint64_t>(offset) < file.bufferLength) {
      std::size_t n = std::min(wanted - moved, file.bufferLength - static_cast<std::size_t>(offset));
      std::memcpy(out + moved, file.buffer.get() + offset, n);
      moved += n;
      file.position += static_cast<std::int64_t>(n);
      continue;
    }
    ssize_t n = ::pread(file.fd, file.buffer.get(), dosBufferSize, file.position);
    if (n < 0) {
      if (errno == EINTR) {
        keepResponsive(dos);
        continue;
      }
      code = dosCodeFor(errno, DosOp::read);
      file.bufferLength = 0;
      break;
    }
    file.bufferStart = file.position;
    file.bufferLength = static_cast<std::size_t>(n);
    if (n == 0) break;  // end of file
  }
  if (actual) *actual = moved;
  if (code == 0 && moved < count && !actual) code = dosReadError;
  dos.lastResult = code;
}

void writeBytes(Dos& dos, DosFile& file, const void* buffer, std::size_t count, std::size_t* actual) {
  if (writeToBuffer(dos, file, buffer, count)) {
    if (actual) *actual = count;
    return;
  }
  std::size_t wanted = count;
  auto fail = [&](int code) {
    if (actual) *actual = 0;
    dos.lastResult = code;
  };
  if (faultFires(dos, DosOp::write)) {
    if (!dos.fault.shortTransfer) return fail(dosCodeFor(dos.fault.hostError, DosOp::write));
    wanted = std::min(count, dos.fault.shortCount);
  }
  if (file.fd < 0) return fail(dosFileNotOpen);
  if (file.readOnly) return fail(dosAccessDenied);
  ensureBuffer(file);
  bool contiguous = file.dirty && file.position == file.bufferStart + static_cast<std::int64_t>(file.bufferLength);
  if (!contiguous || file.bufferLength + wanted > dosBufferSize) {
    if (int error = flushBuffer(file)) return fail(dosCodeFor(error, DosOp::write));
  }
  if (!file.dirty) {  // the buffer now collects writes from the current position
    file.bufferStart = file.position;
    file.bufferLength = 0;
    file.dirty = true;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  if (wanted >= dosBufferSize) {
    file.dirty = false;
    std::size_t done = 0;
    while (done < wanted) {
      ssize_t n = ::pwrite(file.fd, in + done, wanted - done, file.position);
      if (n < 0 && errno == EINTR) {
        keepResponsive(dos);
        continue;
      }
      if (n <= 0) {
        if (actual) *actual = done;
        dos.lastResult = dosCodeFor(n < 0 ? errno : ENOSPC, DosOp::write);
        return;
      }
      done += static_cast<std::size_t>(n);
      file.position += n;
    }
    file.bufferStart = file.position;
  } else {
    std::memcpy(file.buffer.get() + file.bufferLength, in, wanted);
    file.bufferLength += wanted;
    file.position += static_cast<std::int64_t>(wanted);
  }
  if (actual) *actual = wanted;
  dos.lastResult = (wanted < count && !actual) ? dosWriteError : 0;
}

void seekTo(Dos& dos, DosFile& file, std::int64_t position) {
  int code = 0;
  if (faultFires(dos, DosOp::seek))
    code = dosCodeFor(dos.fault.hostError, DosOp::seek);
  else if (file.fd < 0)
    code = dosFileNotOpen;
  else if (position < 0)
    code = dosReadError;
  else
    file.position = position;
  dos.lastResult = code;
}

std::int64_t filePosition(Dos& dos, DosFile& file) {
  if (faultFires(dos, DosOp::position)) {
    dos.lastResult = dosCodeFor(dos.fault.hostError, DosOp::position);
    return 0;
  }
  dos.lastResult = file.fd < 0 ? dosFileNotOpen : 0;
  return file.position;
}

std::int64_t fileSize(Dos& dos, DosFile& file) {
  if (faultFires(dos, DosOp::size)) {
    dos.lastResult = dosCodeFor(dos.fault.hostError, DosOp::size);
    return 0;
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    return 0;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    dos.lastResult = dosCodeFor(errno, DosOp::size);
    return 0;
  }
  std::int64_t size = info.st_size;
  if (file.dirty) size = std::max(size, file.bufferStart + static_cast<std::int64_t>(file.bufferLength));
  dos.lastResult = 0;
  return size;
}

void closeFile(Dos& dos, DosFile& file) {
  if (faultFires(dos, DosOp::close)) {
    // The host reported a failure; the handle is gone all the same.
    if (file.fd >= 0) closeHandle(file);
    dos.lastResult = dosCodeFor(dos.fault.hostError, DosOp::close);
    return;
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    return;
  }
  dos.lastResult = dosCodeFor(closeHandle(file), DosOp::close);
}

void flushFile(Dos& dos, DosFile& file) {
  if (faultFires(dos, DosOp::write)) {
    dos.lastResult = dosCodeFor(dos.fault.hostError, DosOp::write);
    return;
  }
  dos.lastResult = file.fd < 0 ? dosFileNotOpen : dosCodeFor(flushBuffer(file, true), DosOp::write);
}

void truncateFile(Dos& dos, DosFile& file, std::int64_t length) {
  int code = 0;
  if (faultFires(dos, DosOp::truncate)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::truncate);
  } else if (file.fd < 0) {
    code = dosFileNotOpen;
  } else {
    // What the buffer holds before the cut is kept. The file never grows
    // here: when the host lost written bytes, it ends where they were lost.
    flushBuffer(file);
    struct stat info {};
    if (::fstat(file.fd, &info) == 0) length = std::min<std::int64_t>(length, info.st_size);
    if (::ftruncate(file.fd, length) != 0) code = dosCodeFor(errno, DosOp::truncate);
    file.position = length;
    file.bufferStart = length;
    file.bufferLength = 0;  // bytes read before the cut are no longer the file's
  }
  dos.lastResult = code;
}

void removeFile(Dos& dos, std::string_view name) {
  int code = 0;
  ResolvedPath resolved;
  if (faultFires(dos, DosOp::remove)) {
    code = dosCodeFor(dos.fault.hostError, DosOp::remove);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = removeBound(dos, *binding);
  } else if ((code = resolve(dos, name, false, resolved)) != 0) {
  } else if (resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    struct stat before = statOf(parent);
    if (::unlink(resolved.hostPath.c_str()) != 0)
      code = dosCodeFor(errno, DosOp::remove);
    else
      noteChange(dos, parent, before, lastComponent(resolved.hostPath), false);
  }
  dos.lastResult = code;
}

bool fileEntryExists(Dos& dos, std::string_view name) {
  if (EntryBinding* binding = boundEntry(dos, name)) {
    struct stat info {};
    return binding->directory &&
           ::fstatat(binding->directory->fd, binding->hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode);
  }
  ResolvedPath resolved;
  return resolve(dos, name, false, resolved) == 0 && resolved.exists && !resolved.isDirectory;
}

std::optional<std::string> hostPathOf(Dos& dos, std::string_view name) {
  ResolvedPath resolved;
  if (resolve(dos, name, false, resolved) != 0 || !resolved.exists) return std::nullopt;
  return resolved.hostPath;
}

std::optional<HostIdentity> hostIdentity(Dos& dos, std::string_view name) {
  if (EntryBinding* binding = boundEntry(dos, name))
    return binding->directory ? identityIn(*binding->directory, binding->hostName) : std::nullopt;
  auto path = hostPathOf(dos, name);
  struct stat info {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  return HostIdentity{info.st_dev, info.st_ino};
}

bool sameHostObject(Dos& dos, std::string_view a, std::string_view b) {
  auto identityA = hostIdentity(dos, a);
  return identityA && identityA == hostIdentity(dos, b);
}

std::optional<std::string> dosPathOfHost(const Dos& dos, const std::string& hostPath) {
  std::string root = dos.driveCRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string rest;
  if (root == "/") {
    if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
    rest = hostPath.substr(1);
  } else {
    if (hostPath.compare(0, root.size(), root) != 0) return std::nullopt;
    if (hostPath.size() > root.size() && hostPath[root.size()] != '/') return std::nullopt;
    rest = hostPath.size() > root.size() ? hostPath.substr(root.size() + 1) : std::string();
  }
  std::string dosPath = "\\";
  std::string directory = root;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    // The host name itself names the entry exactly, whatever appears beside
    // it later; only a name the path cannot hold goes by its alias.
    std::string name = exactHostName + component;
    if (component.find('\\') != std::string::npos) {
      const DirectoryEntry* found = nullptr;
      auto entries = listDosDirectory(directory);
      for (const auto& entry : entries)
        if (entry.hostName == component) found = &entry;
      if (found == nullptr) return std::nullopt;
      name = found->dosName;
    } else if (::access(joinHost(directory, component).c_str(), F_OK) != 0) {
      return std::nullopt;
    }
    if (dosPath.size() > 1) dosPath += "\\";
    dosPath += name;
    directory = joinHost(directory, component);
  }
  return dosPath;
}

}  // namespace tramo
