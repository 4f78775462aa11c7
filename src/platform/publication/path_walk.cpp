/*
 * Turns a path into an open directory descriptor by opening one component after another, each
 * relative to the descriptor of the directory before it. The components wait on a stack, so a
 * symbolic link is followed by pushing the parts of its target on top of what remains. Ownership
 * and mode bits decide whether a link is followed, a missing directory made and the final
 * directory accepted; a refusal is recorded as facts that the wording functions turn into
 * messages. Directories made on the way go into a list holding parent handles, which the caller
 * hands to either removeMadeDirectories or keepMadeDirectories.
 */
#include "platform/publication/path_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/publication/publication.h"

namespace tramo {

namespace {

// A component whose entry changes between the look and the open is looked
// at again, this many times.
constexpr int retriesPerComponent = 8;

// Takes the effective user id, not the real one: makeAndOpen compares the owner of a new directory
// with the same id.
bool trusted(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Falls back to the number when the group has no entry or its entry does not fit the buffer.
std::string groupName(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

// Builds the path for messages only; the walk itself goes by descriptors. "" and "a" give "a", "/"
// and "a" give "/a", "/a" and "b" give "/a/b".
std::string joined(const std::string& walked, const std::string& name) {
  if (walked.empty()) return name;
  return walked.ends_with('/') ? walked + name : walked + "/" + name;
}

// The components of `path`, the first one last (a stack).
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Empty parts are dropped: "/a//b" yields "a" and "b". After the last part `at` is one past the
  // size, 6 here, which ends the loop.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  // Pushed in reverse so that pop_back yields the first part. With "r" still pending, a link to
  // "p/q" is walked as p, q, r.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_back(*part);
}

// May the directory open as `fd` (status `info`) hold outputs? The rule of
// the directory of another user (see path_walk.h); `refusal` filled when not.
bool mayHoldOutputs(int fd, const struct stat& info, const std::string& shown, WalkRefusalFacts& refusal) {
  if (trusted(info.st_uid)) return true;
  bool refused = (info.st_mode & S_IWOTH) != 0;
  if (!refused) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    // Catches another user's 0755 directory lying directly in one of mode 1777, such as /tmp. At
    // the root ".." leads back to the same directory, so equal device and inode mean there is no
    // parent to judge.
    refused = parent >= 0 && ::fstat(parent, &above) == 0 && (above.st_mode & S_ISVTX) != 0 &&
              (above.st_mode & S_IWOTH) != 0 &&
              !(above.st_dev == info.st_dev && above.st_ino == info.st_ino);  // the root is its own parent
    if (parent >= 0) ::close(parent);
  }
  if (!refused) return true;
  refusal = {WalkRefusal::directoryOfAnotherUser, shown.empty() ? "." : shown, info.st_uid, otherWriters(info)};
  return false;
}

// A file system that does not answer this ioctl counts as not append-only.
bool appendOnly(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Makes `name` in the directory open as `current` and opens it: 0 with
// `opened` set, EEXIST when something took the name first, an errno, or
// EACCES with `refusal` filled.
int makeAndOpen(int current, const struct stat& here, const std::string& shown, const std::string& name, int& opened,
                WalkRefusalFacts& refusal, std::vector<MadeDirectory>& made) {
  // The refused component is the directory that would hold the new one, not the missing name; only
  // the kind is changed, so that the message speaks of making.
  if (!mayHoldOutputs(current, here, shown, refusal)) {
    refusal.kind = WalkRefusal::madeInSharedDirectory;
    return EACCES;
  }
  if (::mkdirat(current, name.c_str(), 0777) != 0) return errno;
  MadeDirectory record;
  // The record needs a handle of its own, because the walk closes `current` as soon as it moves
  // on.
  record.parentFd = ::fcntl(current, F_DUPFD_CLOEXEC, 0);
  record.name = name;
  opened = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The three errors excepted here mean that the name no longer leads to a directory, so they go
  // on to the refusal below. Other errors are returned as they are.
  if (opened < 0 && errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
    const int error = errno;  // no descriptor left, say: the directory made is kept in the list
    struct stat info {};
    if (::fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid == ::geteuid()) {
      record.device = info.st_dev;
      record.inode = info.st_ino;
    }
    made.push_back(record);
    return error;
  }
  struct stat info {};
  const bool ours = opened >= 0 && ::fstat(opened, &info) == 0 && info.st_uid == ::geteuid();
  if (ours) {
    record.device = info.st_dev;
    record.inode = info.st_ino;
  }
  // Without its identity the record never matches: what replaced it stays.
  made.push_back(record);
  if (ours) return 0;
  if (opened >= 0) ::close(opened);
  opened = -1;
  refusal = {WalkRefusal::madeDirectoryReplaced, joined(shown, name), info.st_uid, otherWriters(here)};
  return EACCES;
}

}  // namespace

// An owner other than the runner or root is listed even without the write bit, since an owner can
// set it again. An empty result is what lets walkToDirectory follow a link of any owner.
std::string otherWriters(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return "everyone";
  std::string writers;
  if (!trusted(info.st_uid)) writers = "its owner " + userName(info.st_uid);
  if ((info.st_mode & S_IWGRP) != 0)
    writers += (writers.empty() ? "" : " and ") + ("the group " + groupName(info.st_gid));
  return writers;
}

std::string ownerAndWriters(const WalkRefusalFacts& refusal) {
  const std::string owner = "another user (" + userName(refusal.owner) + ")";
  // When the owner is the only writer, this form avoids naming the same user twice.
  if (refusal.writers == "its owner " + userName(refusal.owner)) return owner + ", who may write in it";
  return owner + " and " + refusal.writers + " may write in it";
}

int walkToDirectory(const std::string& path, bool makeLast, bool makeAll, int& fd, WalkRefusalFacts& refusal,
                    std::vector<MadeDirectory>& made) {
  fd = -1;
  refusal = {};
  const bool absolute = path.starts_with('/');
  std::string shown = absolute ? "/" : "";
  // From here on `current` is the one directory the walk holds. Each step opens the next before
  // closing it, and failures leave through `fail`, so it is closed once.
  int current = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return errno;
  auto fail = [&](int error) {
    ::close(current);
    return error;
  };
  std::vector<std::string> pending;
  pushComponents(path, pending);
  // `links` counts over the whole walk, which ends link cycles; `retries` starts afresh after each
  // component passed.
  int links = 0;
  int retries = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    struct stat here {};
    if (::fstat(current, &here) != 0) return fail(errno);
    const std::string next = joined(shown, name);
    // Opened from the descriptor instead of cutting the text: after a link, the parent is that of
    // the link's target. `shown` therefore keeps the ".." as written.
    if (name == "..") {
      const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return fail(errno);
      ::close(current);
      current = up;
      shown = next;
      continue;
    }
    // Puts the name back to be looked at afresh. Callers test it last, so only a changed entry
    // uses up a try; the ninth change in a row gives up with the error at hand.
    auto again = [&] {
      if (++retries > retriesPerComponent) return false;
      pending.push_back(name);
      return true;
    };
    struct stat entry {};
    if (::fstatat(current, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      // The name is already popped, so an empty stack means it is the last component. This also
      // holds for the last part of a link's target, so a dangling link can have its target made.
      if (error != ENOENT || !(makeAll || (makeLast && pending.empty()))) return fail(error);
      int opened = -1;
      const int result = makeAndOpen(current, here, shown, name, opened, refusal, made);
      if (result == EEXIST && again()) continue;
      if (result != 0) return fail(result);
      ::close(current);
      current = opened;
      shown = next;
      retries = 0;
      continue;
    }
    if (S_ISLNK(entry.st_mode)) {
      // Both conditions are needed: a stranger's link is still followed where only the runner or
      // root could have placed it.
      if (!trusted(entry.st_uid) && !otherWriters(here).empty()) {
        refusal = {WalkRefusal::linkOfAnotherUser, next, entry.st_uid, otherWriters(here)};
        return fail(EACCES);
      }
      if (++links > maxLinksWalked) return fail(ELOOP);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(current, name.c_str(), target, sizeof target);
      if (length < 0) {
        if ((errno == EINVAL || errno == ENOENT) && again()) continue;  // no longer a link
        return fail(errno);
      }
      if (length == 0) return fail(ENOENT);
      // readlinkat cuts a long target silently, so a full buffer may hold only part of it.
      if (static_cast<std::size_t>(length) >= sizeof target) return fail(ENAMETOOLONG);
      const std::string to(target, static_cast<std::size_t>(length));
      pushComponents(to, pending);
      // A relative target continues from the directory holding the link, which is still `current`;
      // only an absolute one restarts at the root.
      if (to.starts_with('/')) {
        const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        ::close(current);
        current = root;
        shown = "/";
      }
      retries = 0;
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) return fail(ENOTDIR);
    // O_NOFOLLOW covers the time since the look: a link put in place of the directory fails to
    // open and is then judged by the link rule on the next try.
    const int down = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (down < 0) {
      const int error = errno;
      if ((error == ELOOP || error == ENOTDIR || error == ENOENT) && again()) continue;  // changed meanwhile
      return fail(error);
    }
    ::close(current);
    current = down;
    shown = next;
    retries = 0;
  }
  struct stat info {};
  if (::fstat(current, &info) != 0) return fail(errno);
  // Directories merely passed through are not held to this rule, only the final one and those in
  // which something is made.
  if (!mayHoldOutputs(current, info, shown, refusal)) return fail(EACCES);
  if (appendOnly(current)) {
    refusal = {WalkRefusal::appendOnlyDirectory, shown.empty() ? "." : shown, info.st_uid, {}};
    return fail(EACCES);
  }
  // The caller now owns the descriptor; on failure `fd` stays -1.
  fd = current;
  return 0;
}

std::string walkRefusalReason(const WalkRefusalFacts& refusal) {
  const std::string owner = "another user (" + userName(refusal.owner) + ")";
  switch (refusal.kind) {
    case WalkRefusal::none:
      return {};
    case WalkRefusal::linkOfAnotherUser:
      return "a symbolic link of " + owner + " in a directory " + refusal.writers + " may write: not followed";
    case WalkRefusal::directoryOfAnotherUser:
      return "belongs to " + ownerAndWriters(refusal) + ": nothing is written there";
    case WalkRefusal::madeInSharedDirectory:
      return "belongs to " + ownerAndWriters(refusal) + ": no directory is made there";
    case WalkRefusal::madeDirectoryReplaced:
      return "the directory made was replaced (" + refusal.writers + " may write where it lies): not used";
    case WalkRefusal::appendOnlyDirectory:
      return "an append-only directory: a name given there could never be replaced or removed";
  }
  return {};
}

std::string walkRefusalWords(const WalkRefusalFacts& refusal) {
  return refusal.component + ": " + walkRefusalReason(refusal);
}

void removeMadeDirectories(std::vector<MadeDirectory>& made) {
  // For a and a/b made in that order, b must go first, or a would not be empty.
  for (auto entry = made.rbegin(); entry != made.rend(); ++entry) {
    struct stat now {};
    // Inode 0 marks a record whose identity was never confirmed; its directory is left alone.
    if (entry->parentFd >= 0 && entry->inode != 0 &&
        ::fstatat(entry->parentFd, entry->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
        now.st_dev == entry->device && now.st_ino == entry->inode)
      (void)::unlinkat(entry->parentFd, entry->name.c_str(), AT_REMOVEDIR);  // only while empty
  }
  // Closes the handles, also of directories left in place.
  keepMadeDirectories(made);
}

// Afterwards the run can no longer remove these directories; a second call finds an empty list and
// does nothing.
void keepMadeDirectories(std::vector<MadeDirectory>& made) {
  for (auto& entry : made)
    if (entry.parentFd >= 0) ::close(entry.parentFd);
  made.clear();
}

}  // namespace tramo
