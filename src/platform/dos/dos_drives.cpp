// Drives, current directories and DOS paths on the host.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/host/cp437.h"

namespace tramo {

using namespace dos_internal;

namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Host directory at the root of a drive, or empty when the letter names no drive.
std::string driveRoot(const Dos& dos, char drive) {
  // upper works on text, so the single letter is wrapped as a view of length one; 'c' and 'C' then
  // lead to the same root.
  drive = static_cast<char>(upper(std::string_view(&drive, 1))[0]);
  if (drive == 'C') return dos.driveCRoot;
  if (drive == 'Z') return "/";
  return {};
}

// The letter is the index ('C' gives 2), so it must be an upper-case A to Z. resolve rejects
// drives without a root before it comes here, and currentDirectory checks the range itself.
std::vector<std::string>& currentPathOf(Dos& dos, char drive) { return dos.currentPath[drive - 'A']; }

}  // namespace

namespace dos_internal {

// Adds a slash only where one is needed: "/" and "a" give "/a", "/r" and "a" give "/r/a", and an
// empty directory gives the bare name.
std::string joinHost(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives
// ".", the host's current directory.
std::string parentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string lastComponent(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// A failed call yields an all-zero struct instead of an error; callers pass it on to noteChange as
// the state before the change.
struct stat statOf(Dos& dos, const std::string& hostPath) {
  struct stat info {};
  if (dos.host->statusAt(AT_FDCWD, hostPath.c_str(), info, 0) != 0) info = {};
  return info;
}

// Returns 0 in two cases: the entry was found (exists is true), or only its last component is
// missing and allowMissingLast permits that. In the second case hostPath is where the entry would
// be created, and isDirectory still describes the parent, so callers must test exists first.
int resolve(Dos& dos, std::string_view path, bool allowMissingLast, ResolvedPath& out) {
  out = {};
  out.drive = dos.currentDrive;
  // "c:dir" selects drive C and leaves "dir", which is relative to that drive's own current
  // directory; "c:\dir" starts at its root.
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
  // The bound includes path.size() so that the last component, which no separator ends, is taken
  // too. For "A\B" start runs 0, 2, 4 and then stops. Doubled or trailing separators give empty
  // parts, which are dropped.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    std::string part(path.substr(start, end - start));
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }

  // Walk from the drive's root, or from the current directory's host path.
  std::vector<std::string> walked = absolute ? std::vector<std::string>() : currentPathOf(dos, out.drive);
  // Kept at the same length as `walked`. An empty string marks a depth whose host directory has
  // not been worked out yet.
  std::vector<std::string> hosts;  // host directory at each depth of `walked`
  std::string host = root;
  // Only the deepest host path of the current directory is remembered. In \A\B the list starts as
  // an empty string for A and the stored path for B.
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
      // At the root ".." stays at the root, so a path cannot climb out of its drive.
      if (!walked.empty()) {
        walked.pop_back();
        hosts.pop_back();
        if (hosts.empty()) {
          host = root;
        } else if (hosts.back().empty()) {
          // Climbing above where the walk started: the parent on the host.
          host = host.substr(0, host.find_last_of('/'));
          // Cutting at the only slash of a path such as "/a" leaves nothing, which stands for the
          // host's root.
          if (host.empty()) host.push_back('/');
          hosts.back() = host;
        } else {
          host = hosts.back();
        }
      }
      out.isDirectory = true;
      continue;
    }
    // Without this second answer an unreadable directory would look like a missing name, and with
    // allowMissingLast the caller would go on to create an entry that may already be there.
    int unreadable = 0;
    auto entry = lookUp(dos, host, component, &unreadable);
    // A directory that cannot be read (no descriptor left) is not empty.
    if (!entry && unreadable != 0) return dosCodeFor(unreadable, DosOp::open);
    if (!entry) {
      if (isLast && allowMissingLast) {
        out.components = walked;
        // New files and directories get the DOS (upper-case) name in the
        // host's encoding; an exact host name is kept as it is.
        out.missingName = component[0] == exactHostName ? component.substr(1) : hostNameOfTyped(typedName(component));
        out.hostPath = joinHost(host, out.missingName);
        return 0;
      }
      // A missing last component is "file not found" (2); one missing on the way is "path not
      // found" (3).
      return isLast ? dosFileNotFound : dosPathNotFound;
    }
    if (!isLast && !entry->isDirectory) return dosPathNotFound;
    host = joinHost(host, entry->hostName);
    // These components become the current directory that currentDirectory prints, so an entry
    // whose DOS name carries the exactHostName mark is recorded by its host name.
    walked.push_back(entry->dosName[0] == exactHostName ? entry->hostName : entry->dosName);
    hosts.push_back(host);
    out.isDirectory = entry->isDirectory;
  }
  out.components = walked;
  out.hostPath = host;
  out.exists = true;
  return 0;
}

}  // namespace dos_internal

Dos makeDos(const std::string& hostDirectoryForC) {
  Dos dos;
  dos.driveCRoot = hostDirectoryForC;
  return dos;
}

// Only the address is kept, so the host must outlive its use through dos. Cached listings came
// from the previous host and are dropped; seesEveryCall is copied once, and a later change to it
// is not noticed.
void useHost(Dos& dos, Host& host) {
  dos.host = &host;
  dos.everyCallSeen = host.seesEveryCall;
  dos.listings.clear();
}

// Reading the result clears it: a second call in a row returns 0.
int ioResult(Dos& dos) {
  int result = dos.lastResult;
  dos.lastResult = 0;
  return result;
}

// Drive 0 means the current drive, 1 is A and 3 is C. A number outside A to Z gets only the root
// text and never reaches the array.
std::string currentDirectory(Dos& dos, int drive) {
  char letter = drive == 0 ? dos.currentDrive : static_cast<char>('A' + drive - 1);
  std::string text = std::string(1, letter) + ":\\";
  if (letter < 'A' || letter > 'Z') return text;
  const auto& path = currentPathOf(dos, letter);
  for (std::size_t i = 0; i < path.size(); ++i) text += (i ? "\\" : "") + path[i];
  return text;
}

// A drive prefix switches the current drive before the directory is resolved, and the switch stays
// when resolving fails. "Z:" alone only switches; an empty path changes nothing and gives 0.
int changeDirectory(Dos& dos, std::string_view path) {
  int code = 0;
  if (auto fault = dos.host->injectedFault(DosOp::changeDirectory)) {
    code = dosCodeFor(fault->hostError, DosOp::changeDirectory);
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
        // Both values must change together: resolve takes currentHost as the host path of the last
        // component stored here.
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
  if (auto fault = dos.host->injectedFault(DosOp::makeDirectory)) {
    code = dosCodeFor(fault->hostError, DosOp::makeDirectory);
  } else if ((code = resolve(dos, path, true, resolved)) != 0) {
    if (code == dosFileNotFound) code = dosPathNotFound;
  } else if (resolved.exists) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    // Must be read before the directory is made, because adding an entry changes the parent's own
    // status.
    struct stat before = statOf(dos, parent);
    if (dos.host->makeDirectory(resolved.hostPath.c_str(), 0777) != 0)
      code = dosCodeFor(errno, DosOp::makeDirectory);
    else
      noteChange(dos, parent, before, lastComponent(resolved.hostPath), true);
  }
  dos.lastResult = code;
  return code;
}

std::optional<std::string> hostPathOf(Dos& dos, std::string_view name) {
  ResolvedPath resolved;
  if (resolve(dos, name, false, resolved) != 0 || !resolved.exists) return std::nullopt;
  return resolved.hostPath;
}

// The result starts with a backslash and has no drive letter. Nothing is returned for a path
// outside drive C's root, one containing "..", or one with a component that does not exist.
std::optional<std::string> dosPathOfHost(const Dos& dos, const std::string& hostPath) {
  std::string root = dos.driveCRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string rest;
  if (root == "/") {
    if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
    rest = hostPath.substr(1);
  } else {
    if (hostPath.compare(0, root.size(), root) != 0) return std::nullopt;
    // A prefix match must end at a slash: with root "/c" the path "/cd/x" starts with the same
    // letters but lies outside.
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
    struct stat info {};
    // resolve would split such a name at the backslash, so the DOS name from the directory's
    // listing is used.
    if (component.find('\\') != std::string::npos) {
      const DirectoryEntry* found = nullptr;
      auto entries = listOnHost(*dos.host, directory);
      for (const auto& entry : entries)
        if (entry.hostName == component) found = &entry;
      if (found == nullptr) return std::nullopt;
      name = found->dosName;
    } else if (dos.host->statusAt(AT_FDCWD, joinHost(directory, component).c_str(), info, 0) != 0) {
      return std::nullopt;
    }
    // The text already starts with the root's backslash, so a separator is added only from the
    // second component on.
    if (dosPath.size() > 1) dosPath += "\\";
    dosPath += name;
    directory = joinHost(directory, component);
  }
  return dosPath;
}

}  // namespace tramo
