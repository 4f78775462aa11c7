// The DOS view room (src/platform/dos) owns the DOS services that tramo's
// screens and the format library see, made on the host seam below it.
//
// DOS services on the host file system.
//
// Drives: C: is the directory the program was started in, Z: is the host's
// root directory. Other letters name no drive. Each drive keeps its own
// current directory; ".." never climbs above a drive's root.
//
// Names are case-insensitive and typed names are found among the DOS names a
// directory shows, never by their host spelling; a trailing period is no part
// of a name ("SUB." is "SUB"). Host names that are not valid 8.3 names are
// shown under an alias made from the name itself: two characters of it, four
// hex digits of a hash of the whole host name and "~1" (SU3F0A~1.VTB), so
// that files appearing beside it never change it. Aliases that would clash
// take ~2, ~3, ... in host-name order.
//
// A file a session works on is bound to its host entry (its directory held
// open, its host name, device and inode): see EntryBinding.
// Files are byte streams with our own buffer, so moving one value costs a
// memory copy, not a system call.
//
// Every operation but the directory search and currentDirectory leaves its
// outcome for ioResult: 0 for success, otherwise a DOS code (see dosCodeFor).
//
// Every host call goes through the Host seam (host.h); a test puts a
// FaultInjectingHost (host_faults.h) underneath to make chosen operations fail.
// The parts, by job: dos_names.cpp (8.3 names, aliases), dos_wildcards.cpp
// (wildcards, directory search), dos_drives.cpp (drives, current
// directories, paths), dos_listing.cpp (the listing cache), dos_binding.cpp
// (entry binding), dos_identity.cpp (host identity), dos_files.cpp
// (buffered files), dos_errors.cpp (the host-error table),
// dos_responsive.cpp (the end-signal checks).
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/host.h"

namespace tramo {

// DOS result codes the program meets.
inline constexpr int dosFileNotFound = 2;
inline constexpr int dosPathNotFound = 3;
inline constexpr int dosTooManyOpenFiles = 4;
inline constexpr int dosAccessDenied = 5;
inline constexpr int dosNoMoreFiles = 18;
inline constexpr int dosSharingViolation = 32;  // another program holds the file
inline constexpr int dosReadError = 100;        // short read without a count variable; read fault
inline constexpr int dosWriteError = 101;       // short write without a count variable; full disk
inline constexpr int dosFileNotOpen = 103;

// Search attribute: ordinary files, read-only ones included.
inline constexpr int attributeArchive = 0x20;

inline constexpr std::size_t dosBufferSize = 1024 * 1024;

// An open byte-stream file. Closing (or destroying) it flushes what was written.
struct DosFile {
  int fd = -1;
  bool readOnly = false;  // opened for reading because the host refused write access
  std::int64_t position = 0;
  // The buffer holds the bytes [bufferStart, bufferStart + bufferLength) of the
  // file. When `dirty`, they were written and not yet handed to the host.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::int64_t bufferStart = 0;
  std::size_t bufferLength = 0;
  bool dirty = false;
  // The bytes one read from the host fills the buffer with: a reader of a
  // header alone asks for fewer before the first read.
  std::size_t bufferSize = dosBufferSize;
  std::string hostPath;
  struct Host* host = nullptr;  // the host it was opened on, for closing

  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile();
};

struct DirectoryEntry {
  std::string dosName;   // upper-case 8.3 name or alias
  std::string hostName;  // name on the host
  bool isDirectory = false;
  bool isHidden = false;  // name begins with "."
  bool isOrdinaryFile = false;
};

// An in-progress directory search.
struct SearchRecord {
  std::string name;  // the entry found: at most 12 characters, no drive or directory
  std::vector<std::string> matches;
  std::size_t next = 0;
};

// A directory's DOS entries as last listed, with what tells whether it changed.
// The program's own creates and removes update it in place.
struct CachedListing {
  struct timespec modified = {};
  struct timespec listedAt = {};  // host clock when the directory was read
  ino_t inode = 0;
  dev_t device = 0;
  std::vector<DirectoryEntry> entries;    // ascending DOS names
  std::set<std::string> taken;            // every DOS name in use
  std::map<std::string, int> nextNumber;  // alias stem ("SU3F0A" + extension) to its next ~N
  std::unordered_map<std::string, std::string> dosNameByHost;
  int hostError = 0;  // the errno that kept the directory from being read: it is no empty directory
  // The names are the volume's own short names (a FAT volume): a file the
  // program creates gets the volume's name, read back with the listing.
  bool volumeNames = false;
};

// What makes a host file or directory the one it is, whatever leads to it.
struct HostIdentity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const HostIdentity&) const = default;
};

// A host directory held open: names are found in it even after its path has
// come to lead elsewhere.
struct DirectoryHandle {
  int fd = -1;
  std::string hostPath;  // as it was when opened
  HostIdentity identity{};
  Host* host = &realHost();  // the host it was opened on
  DirectoryHandle() = default;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle();
};

// Why a bound destination was not created.
// nameTaken: the volume gives the name to another file (a FAT volume, where
// the long name's short name is another file's).
enum class Refusal { none, isSource, notOrdinary, symbolicLink, notSameEntry, heldByAnother, nameTaken };

// A file bound to its host entry. While a DOS name is bound (bindName), every
// operation on that name works on this entry: openExisting opens the host
// name in the held directory and fails (file not found) unless it is still
// the same device and inode; for a destination, createFile creates it there
// without following a symbolic link and without truncating, checks the file
// it opened against `forbidden`, locks it (another program that holds it
// makes the create fail with dosSharingViolation) and only then empties it.
// A destination is opened under the same lock; it is held until the close.
//
// A destination may instead be a file that is already open and has no name
// there yet (a temporary file that takes the name when it is done):
// `keptDescriptor` is then its descriptor, which its owner keeps open and
// locked. Create empties that file, open reopens it, both through a copy of
// the descriptor; the name in the directory is never opened, created or
// removed through the binding.
struct EntryBinding {
  std::shared_ptr<DirectoryHandle> directory;
  std::string hostName;
  std::optional<HostIdentity> identity;  // source: as judged; destination: as created
  bool isDestination = false;
  std::set<HostIdentity> forbidden;  // a destination may be none of these
  Refusal refusal = Refusal::none;   // set by a refused create
  int keptDescriptor = -1;           // see above; not owned
};

// What a bound entry is now.
enum class EntryState { same, gone, replaced };

struct Dos {
  std::string driveCRoot;  // host directory of drive C:
  char currentDrive = 'C';
  // Current directory of each drive as DOS components, e.g. {"DATA", "1996"},
  // and the host directory they lead to.
  std::vector<std::string> currentPath[26];
  std::string currentHost[26];
  int lastResult = 0;
  // Every host call goes through `host` (see host.h). When it sees every
  // call, the buffer fast paths below stand aside for it. Set both with useHost.
  Host* host = &realHost();
  bool everyCallSeen = false;
  std::map<std::string, CachedListing> listings;
  std::map<std::string, EntryBinding, std::less<>> boundNames;
  // Called by elapsed time while the layer works (listing, long waits on
  // the host), after the end signals have been looked at: the caller keeps
  // its display current here.
  void (*onBusy)(void*) = nullptr;
  void* busyContext = nullptr;
  struct timespec lastBusyCheck = {};
  unsigned busyCalls = 0;
};

// A fresh DOS view with C: at `hostDirectoryForC`, C:\ current on drive C.
Dos makeDos(const std::string& hostDirectoryForC);
// Puts `host` under the DOS view, before any file is opened; it must outlive
// the view.
void useHost(Dos& dos, Host& host);

// The outcome of the last operation, reset to 0 when read.
[[nodiscard]] int ioResult(Dos& dos);

// Drive letter, ":\" and the path without a trailing backslash. drive 0 is the default.
std::string currentDirectory(Dos& dos, int drive = 0);
[[nodiscard]] int changeDirectory(Dos& dos, std::string_view path);
[[nodiscard]] int makeDirectory(Dos& dos, std::string_view path);

// Directory search with DOS wildcards; returns the status: 0 found, 18 no
// (more) files, or the code of the failure when the directory itself cannot
// be read (never shown as an empty directory).
[[nodiscard]] int findFirst(Dos& dos, std::string_view pattern, int attribute, SearchRecord& record);
[[nodiscard]] int findNext(Dos& dos, SearchRecord& record);

void openExisting(Dos& dos, DosFile& file, std::string_view name);
// Opens an existing file for reading only: a source that is only read
// shows no write to file watchers and breaks no other program's read lease.
void openForReading(Dos& dos, DosFile& file, std::string_view name);
void createFile(Dos& dos, DosFile& file, std::string_view name);
// Without a count variable a short transfer reports 100 (read) or 101 (write).
void readBytes(Dos& dos, DosFile& file, void* buffer, std::size_t count, std::size_t* actual = nullptr);
void writeBytes(Dos& dos, DosFile& file, const void* buffer, std::size_t count, std::size_t* actual = nullptr);
void seekTo(Dos& dos, DosFile& file, std::int64_t position);
[[nodiscard]] std::int64_t filePosition(Dos& dos, DosFile& file);
[[nodiscard]] std::int64_t fileSize(Dos& dos, DosFile& file);
void closeFile(Dos& dos, DosFile& file);
// Hands what was written to the host now (a full disk shows here as 101).
void flushFile(Dos& dos, DosFile& file);
// Cuts the file at `length`, or at its end when it is shorter (used to drop
// an incomplete case after a failure). The position goes to the new end.
void truncateFile(Dos& dos, DosFile& file, std::int64_t length);
// Deletes a file (not a directory); a symbolic link is removed, not what it
// leads to.
void removeFile(Dos& dos, std::string_view name);

// Direct access to the buffers, for the case loop: a whole record moves
// from one file's buffer to the other's with no copy in between. Null when
// the general path is needed (the bytes are not in the buffer, there is no
// room, or the host sees every call: a test host that counts or fails
// calls gets the general path, and nothing here is counted).
inline const std::uint8_t* bufferedInput(const Dos& dos, const DosFile& file, std::size_t count) {
  if (dos.everyCallSeen || file.dirty || !file.buffer || file.position < file.bufferStart) return nullptr;
  auto offset = static_cast<std::uint64_t>(file.position - file.bufferStart);
  if (offset + count > file.bufferLength) return nullptr;
  return file.buffer.get() + offset;
}
inline std::uint8_t* bufferedOutput(const Dos& dos, DosFile& file, std::size_t count) {
  if (dos.everyCallSeen || !file.dirty ||
      file.position != file.bufferStart + static_cast<std::int64_t>(file.bufferLength) ||
      file.bufferLength + count > file.bufferSize)
    return nullptr;
  return file.buffer.get() + file.bufferLength;
}
inline void takeBufferedInput(Dos& dos, DosFile& file, std::size_t count) {
  file.position += static_cast<std::int64_t>(count);
  dos.lastResult = 0;
}
inline void putBufferedOutput(Dos& dos, DosFile& file, std::size_t count) {
  file.bufferLength += count;
  file.position += static_cast<std::int64_t>(count);
  dos.lastResult = 0;
}

// The host file or directory a DOS name leads to, if it exists.
[[nodiscard]] std::optional<std::string> hostPathOf(Dos& dos, std::string_view name);
[[nodiscard]] std::optional<HostIdentity> hostIdentity(Dos& dos, std::string_view name);

// Opens the directory a DOS path leads to; null when it does not lead to one
// or cannot be opened (the reason is left for ioResult).
std::shared_ptr<DirectoryHandle> openDirectoryHandle(Dos& dos, std::string_view path);
// Binds a DOS name shown in the held directory to its host entry as it is
// now. `size` and `isOrdinary` tell what the entry is, without opening it.
struct EntryFacts {
  EntryBinding binding;
  std::int64_t size = 0;
  bool isOrdinary = false;  // a regular file (through a symbolic link, too)
};
[[nodiscard]] std::optional<EntryFacts> bindEntry(Dos& dos, const std::shared_ptr<DirectoryHandle>& directory,
                                                  std::string_view dosName);
// While bound, `name` (exactly as given) works on the binding's entry.
void bindName(Dos& dos, const std::string& name, EntryBinding binding);
void unbindName(Dos& dos, std::string_view name);
EntryBinding* boundEntry(Dos& dos, std::string_view name);
// Whether the entry under the binding's host name is still the bound file.
[[nodiscard]] EntryState entryState(const EntryBinding& binding);
// The identity of what the host name in the held directory is now, without
// following a symbolic link when `followLink` is false.
[[nodiscard]] std::optional<HostIdentity> identityIn(const DirectoryHandle& directory, const std::string& hostName,
                                                     bool followLink = true);
[[nodiscard]] bool isSymbolicLinkIn(const DirectoryHandle& directory, const std::string& hostName);
// True when the host name in the held directory is a regular file itself.
[[nodiscard]] bool isOrdinaryFileIn(const DirectoryHandle& directory, const std::string& hostName);
// The DOS name a host name shows as in that directory: its own when it is
// there, else the one it would get there.
std::string dosNameIn(Dos& dos, const DirectoryHandle& directory, const std::string& hostName);

// After a change to the held directory made outside the DOS layer (a file
// given `hostName` there, or a name removed), `before` being the
// directory's status just before it: the cached listing takes it in, or is
// dropped.
void noteOutsideChange(Dos& dos, const DirectoryHandle& directory, const std::string& hostName,
                       const struct stat& before, bool added);

// Looks at the end signals (and calls dos.onBusy) when a few tens of
// milliseconds have passed since the last look. Cheap enough for every step.
void keepResponsive(Dos& dos);
// True when both DOS names lead to the same existing host file or directory.
[[nodiscard]] bool sameHostObject(Dos& dos, std::string_view a, std::string_view b);
// True when the DOS name leads to an existing entry that is no directory,
// found by looking in its directory: it needs no file handle and no read.
[[nodiscard]] bool fileEntryExists(Dos& dos, std::string_view name);

// The DOS path ("\\" and its components, from drive C's root) that leads to
// exactly this host file or directory, which must lie under drive C's root.
// Components are the host names themselves, each marked by a leading
// exactHostName character, so the path stays right whatever appears beside
// them later; a name holding a backslash goes by its alias.
[[nodiscard]] std::optional<std::string> dosPathOfHost(const Dos& dos, const std::string& hostPath);
// Leads a path component that is a host name exactly, not a DOS name. No key
// types it.
inline constexpr char exactHostName = '\x01';

// The DOS entries of a host directory, in ascending order of their DOS names.
std::vector<DirectoryEntry> listDosDirectory(const std::string& hostDirectory);
// The alias of a long host name, before any clash is settled: "SU3F0A~1.VTB".
std::string aliasOf(const std::string& hostName);
// True when `name` is a valid upper-case 8.3 name.
[[nodiscard]] bool isValidShortName(std::string_view name);
// DOS wildcard match of an upper-case 8.3 name against a pattern's name part.
[[nodiscard]] bool matchesWildcard(std::string_view pattern, std::string_view name);
// The DOS code for a host errno, for an operation of kind `op`.
[[nodiscard]] int dosCodeFor(int hostError, DosOp op);

}  // namespace tramo
