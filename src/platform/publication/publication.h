// The publication room (src/platform/publication) owns how an output of any
// front end is written under a temporary file and given its name
// (publication.h), the walk that reaches its directory (path_walk.h) and the
// same for a path given whole (path_publication.h); it stands on the host
// seam and the DOS view.
//
// Publication: how every writer (tramo's transfer session, vtbtool, the
// vortab module, the R package) gives an output its name, so that the name
// leads to the old file or to the whole new one, on the disk as in memory,
// and to nothing another user can read or swap.
//
//   OutputDirectory dir;            openOutputDirectory(path, makeMissing, dir)
//   removeStaleTemporaries(dir);    what a killed earlier run left there
//   TemporaryOutput out;            createTemporary(dir, mode, out, &sourceAccess)
//   ... write through out.fd (a DOS view reaches it by bindTemporary) ...
//   publishTemporary(out, dir, name, replace)   or   discardTemporary(out)
//
// The directory is reached by the walk of path_walk.h and held by its
// descriptor. No name is opened twice and no intermediate name lies where
// another user may write: the temporary file is unnamed (O_TMPFILE) where
// the file system has that, else made O_CREAT|O_EXCL|O_NOFOLLOW, and only
// its descriptor is used from then on. Every intermediate name (a named
// temporary file, or an unnamed one named to replace a file) lies in the
// run's private directory: made 0700 inside the output directory under a
// random hidden name (".tramo-" and 16 hex digits), held open and locked
// (flock), removed as soon as no intermediate name is left in it. Before
// a name is given, the intermediate entry is checked to be the file written
// (device and inode), so that a swapped entry is never published.
//
// Named temporary files are entered in a registry that
// removeRegisteredTemporaries empties async-signal-safely: a program's
// handler of a signal that ends it calls it (installTemporaryRemoval puts
// such a handler on every ending signal still at its default). A private
// directory, or a temporary file, that SIGKILL or a crash left is removed by
// a later run only when that run takes its lock, and never on a file system
// without locks.
//
// publishTemporary syncs the file, names it (without replacing: renameat2
// RENAME_NOREPLACE, else linkat; replacing: rename) and syncs the directory,
// and once the parents of the directories this run made. A replacement by
// rename is a new file: hard links to the old one keep the old data. A name
// held by a symbolic link, FIFO, device, socket or directory is never
// replaced, nor a file the user may not write; a lock another process holds
// on the old file does not matter; an old file that vanished meanwhile
// simply leaves a new name.
//
// Who may read an output (createTemporary with a SourceAccess): no one who
// may not read its source. Its group bits stay only when its group is the
// source's (the group is set to the source's where the user may, else the
// group bits are cleared); it gets the minimal ACL of its mode (no entry
// inherited from the directory's default ACL); a source with an extended
// ACL gives an output its owner alone may read. FAT volumes have no owners
// or modes and are outside this rule.
//
// Results are errno values, 0 for success, or one of the negative codes
// below, which are no errno and which each front end words itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/host/source_files.h"
#include "platform/publication/path_walk.h"

namespace tramo {

// The walk to the output directory was refused (OutputDirectory::refusal
// says where and why): a symbolic link of another user where others may
// write, a directory of another user that others may write, an append-only
// directory. Nothing is written there.
inline constexpr int directoryOfAnotherUser = -1001;
// The name is held by something other than a regular file: a symbolic
// link, FIFO, device, socket or directory. Nothing of it is changed.
inline constexpr int nameNotARegularFile = -1002;
// The intermediate entry is no longer the file written: someone swapped
// it. Nothing is named.
inline constexpr int temporaryReplaced = -1003;

// The prefix of named temporary files; a later run removes stale ones by it.
inline constexpr const char* temporaryPrefix = ".tramo-";

struct OutputDirectory {
  int fd = -1;
  std::string path;          // as given, for messages
  uid_t owner = 0;           // set also when the directory is refused, for the message
  WalkRefusalFacts refusal;  // why the walk was refused (directoryOfAnotherUser)
  // The directories the walk made, removed by removeMadeDirectories.
  std::vector<MadeDirectory> made;
  // The run's private directory for intermediate names: made when one is
  // needed, removed when the last of them is gone.
  int privateFd = -1;
  int privateUsers = 0;  // temporary files with a name in it
  std::string privateName;
  int privateSlot = -1;    // its entry in the registry a signal empties
  std::mutex privateLock;  // guards the making of it
  // The host whose checkpoints a publication passes (a test pauses there).
  Host* host = &realHost();
  // Shared by the threads of a run that publish into one directory at once.
  std::atomic<bool> locks = true;  // the file system keeps flock locks (learnt by the first temporary)
  // Unnamed temporary files (O_TMPFILE) are tried; cleared once the file
  // system refuses them, or by a caller that wants named ones.
  std::atomic<bool> unnamedFiles = true;
  // Descriptors of the parents of the directories this run made, synced
  // (and closed) with the first publication.
  std::vector<int> parentsToSync;
  std::mutex parentsLock;  // guards parentsToSync

  OutputDirectory() = default;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  ~OutputDirectory();
};

// What openOutputDirectory makes of a missing directory: nothing, the last
// one of the path (its parent must exist), or every missing one (mkdir -p);
// made with 0777 minus the umask.
enum class MakeMissing { none, last, withParents };

// Walks `path` to an output directory, made as `make` says. Returns 0,
// errno (ENOTDIR for a file at the path, ELOOP), or directoryOfAnotherUser
// with `directory.refusal` and `directory.owner` set.
[[nodiscard]] int openOutputDirectory(const std::string& path, MakeMissing make, OutputDirectory& directory);

// The refusal of openOutputDirectory in words, naming its component, its
// owner and who may write there.
std::string refusalWords(const OutputDirectory& directory);

// Removes the directories this run made on the way to `directory` that are
// still empty and still the ones made (for a run that published nothing).
void removeMadeDirectories(OutputDirectory& directory);

// The user name of `uid` for messages, or its number.
std::string userName(uid_t uid);

// The process's umask, read without changing it.
mode_t currentUmask();

// The permission bits of a new output: the source's bits (`sourceMode`, or
// 0666 for an output with no source file) minus the umask; replacing a file
// of bits `oldMode` it keeps, in addition, no bit the old file lacked. With
// no source, a replacement takes the old file's bits.
mode_t outputMode(const mode_t* sourceMode, const mode_t* oldMode, mode_t umask);

// The permission bits of the regular file now at `name` in the directory,
// or false when there is none (or something else).
bool existingFileMode(const OutputDirectory& directory, const std::string& name, mode_t& mode);

struct TemporaryOutput {
  int fd = -1;
  int directoryFd = -1;  // where its intermediate name lies: the private directory, which outlives this
  std::string name;      // its intermediate name; empty while unnamed (O_TMPFILE) or once published
  bool unnamed = false;
  int slot = -1;                      // its entry in the registry of named temporaries
  OutputDirectory* holder = nullptr;  // whose private directory holds its name
  // Its data is on the disk already (the writer synced it after its last
  // write): publishTemporary does not sync it again.
  bool synced = false;

  TemporaryOutput() = default;
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();  // discards it unless published
};

// Who may read a source, for the output made of it.
struct SourceAccess {
  mode_t mode = 0666;  // its permission bits
  gid_t group = 0;
  bool oneGroup = true;      // false: sources of several groups (the output keeps no group bits)
  bool extendedAcl = false;  // an ACL beyond its mode: the output is its owner's alone
};
// Of the file open as `fd`; the second from a status just taken of it.
SourceAccess sourceAccessOf(int fd);
SourceAccess sourceAccessOf(int fd, const struct stat& info);
// Of one output made of several sources (the codebook): the AND of their
// modes, their group when they all share one.
SourceAccess commonAccess(const SourceAccess& a, const SourceAccess& b);

// Creates a temporary file in `directory` with permission bits `mode`
// (exactly those, whatever the umask; with `source`, less what its rule
// takes, see above), open for reading and writing and locked. Returns 0 or
// errno.
[[nodiscard]] int createTemporary(OutputDirectory& directory, mode_t mode, TemporaryOutput& file,
                                  const SourceAccess* source = nullptr);

// Binds a DOS name in `dos` to the temporary file, so that a writer on the
// DOS layer creates and reopens it through its descriptor alone; returns
// that name.
std::string bindTemporary(Dos& dos, const TemporaryOutput& file);
// The descriptor a name of bindTemporary stands for (not to be closed), or -1.
int boundTemporaryDescriptor(Dos& dos, const std::string& name);

// What keeps `name` from being given to an output now: EEXIST when
// something is there and `replace` is false; nameNotARegularFile; EACCES
// for a file the user may not write; another errno; 0 when it may be
// written. publishTemporary looks again.
[[nodiscard]] int nameRefusal(const OutputDirectory& directory, const std::string& name, bool replace);

// What holds `name` when nameRefusal says nameNotARegularFile, for
// messages: "a symbolic link", "a FIFO", "a device", "a socket", "a directory".
std::string entryKindWords(const OutputDirectory& directory, const std::string& name);

// Syncs the file (unless `file.synced`), names it `name` with one call
// (replacing a regular file there only when `replace`, and only when one
// is there), syncs the directory. Returns 0, as nameRefusal,
// temporaryReplaced, or errno
// of the failed step; on failure nothing changed under `name` and the
// temporary file is still there to be discarded, except when only a sync of
// a directory failed: the file then has its name (`file.name` is empty and
// `file.unnamed` false), but the name may not yet be on the disk.
[[nodiscard]] int publishTemporary(TemporaryOutput& file, OutputDirectory& directory, const std::string& name,
                                   bool replace);

// Removes the temporary file (closing it). Safe to call twice.
void discardTemporary(TemporaryOutput& file);

// Removes the temporary files and private directories left in `directory`
// by runs that ended without cleaning up: those of the prefix, owned by
// this user, whose lock is taken now. Returns how many went.
int removeStaleTemporaries(OutputDirectory& directory);

// Unlinks every registered named temporary file. Async-signal-safe.
void removeRegisteredTemporaries();

// Puts a handler on every signal that ends the process and is still at its
// default action: it removes the registered temporary files and ends the
// process by the signal as before. Idempotent.
void installTemporaryRemoval();

}  // namespace tramo
