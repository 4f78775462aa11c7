// The walk of an output path: every directory an output goes to, and every
// one a run makes on the way, is reached one component at a time from a
// directory handle, never by handing the kernel a whole path to resolve.
//
//   - a relative path starts at the working directory, an absolute one at /;
//     ".." is the physical parent of the directory reached so far;
//   - a symbolic link is read (readlinkat) and its target walked by the same
//     rule, at most maxLinksWalked links in all (then ELOOP);
//   - in a directory that anyone but the runner or root may write (its
//     owner being another user, its group or everyone having the write bit,
//     sticky or not), a symbolic link is followed only when the runner or
//     root owns it;
//   - a missing directory is made (0777 less the umask) only inside one
//     that may itself hold outputs, and walked into only when it is still a
//     directory of the runner's;
//   - the directory reached may hold outputs unless it is another user's
//     and everyone may write in it, or that user's inside a sticky
//     world-writable directory, or it is append-only (a name could be given
//     there but never taken back).
//
// Refusals are kept with the component they concern, its owner and who may
// write where it lies, for the front ends' messages (walkRefusalWords).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tramo {

inline constexpr int maxLinksWalked = 40;

enum class WalkRefusal {
  none,
  linkOfAnotherUser,       // a symbolic link of another user in a directory others may write
  directoryOfAnotherUser,  // the output directory is another user's and others may write in it
  madeInSharedDirectory,   // a directory to make lies in a directory that may not hold outputs
  madeDirectoryReplaced,   // the directory the run made was not its own when opened
  appendOnlyDirectory,     // names given there can never be taken back
};

// What a refused walk met.
struct WalkRefusalFacts {
  WalkRefusal kind = WalkRefusal::none;
  std::string component;  // the path walked up to and with the refused entry
  uid_t owner = 0;        // the entry's owner
  std::string writers;    // who, beside the runner and root, may write where it lies
};

// A directory the run made: its parent held open, its name there and its
// identity, so that it is removed only while it is still the one made.
struct MadeDirectory {
  int parentFd = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

// Who besides the runner and root may write in a directory of status
// `info`, in words ("its owner alice", "the group staff", "everyone"), or
// empty when nobody may.
std::string otherWriters(const struct stat& info);
// "another user (bob) and everyone may write in it", or "another user
// (bob), who may write in it".
std::string ownerAndWriters(const WalkRefusalFacts& refusal);

// Walks `path` to a directory and returns 0 with `fd` open on it, an errno
// (ENOTDIR for a file on the way, ELOOP past maxLinksWalked links), or
// EACCES with `refusal` filled. With `makeLast` the last component is made
// when missing, with `makeAll` every missing one. The directories made are
// appended to `made` (also when a later step fails).
[[nodiscard]] int walkToDirectory(const std::string& path, bool makeLast, bool makeAll, int& fd,
                                  WalkRefusalFacts& refusal, std::vector<MadeDirectory>& made);

// The refusal in words, after its component: "a symbolic link of another
// user (bob) in a directory the group staff may write: not followed".
std::string walkRefusalReason(const WalkRefusalFacts& refusal);
// The same beginning with its component and a colon.
std::string walkRefusalWords(const WalkRefusalFacts& refusal);

// Removes the directories of `made`, the last made first, each only while
// it is still the one made and empty, through the handle of its parent;
// closes the handles and empties the list.
void removeMadeDirectories(std::vector<MadeDirectory>& made);

// Closes the handles of `made` and empties the list, keeping the directories.
void keepMadeDirectories(std::vector<MadeDirectory>& made);

}  // namespace tramo
