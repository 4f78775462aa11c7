/*
 * Checks how an output file is written under cover and then given its name, and what may stop
 * that. openOutputDirectory fills an OutputDirectory, createTemporary makes a locked file in it,
 * the test writes through its descriptor, and publishTemporary names it or returns an error;
 * discardTemporary drops it instead. Several tests set unnamedFiles between the first two calls to
 * choose between a temporary with a directory entry and one without. Steps that change the user or
 * die by a signal run in a forked child, whose wait status carries the result back.
 */
#include "platform/publication/publication.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tramo {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

// A user that is neither root nor this process (nobody, on Debian).
constexpr uid_t otherUser = 65534;

// Sorted because directory_iterator promises no order. Names with a leading period are included,
// so a temporary left behind shows up in the lists and counts.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A short write counts as a failure. ASSERT_EQ leaves only this helper, which therefore returns
// void; the calling test is marked as failed but runs on.
void put(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string contentOf(const fs::path& path) {
  Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs `body` in a child process and returns its wait status.
template <class Body>
int inChild(Body body) {
  // The child ends by _exit, which runs no destructors or exit handlers, so objects copied from
  // the parent, such as its TempDir, are not torn down a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    // A failed expectation in the child would not reach the parent's test run, so the body reports
    // through _exit with a code of its own. Returning normally counts as 0.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw status: callers take it apart with WIFEXITED or WIFSIGNALED before they read a
  // code or a signal from it.
  return status;
}

TEST(Publication, MakesMissingDirectoriesAndSyncsTheirParentsOnce) {
  TempDir dir;
  OutputDirectory out;
  ASSERT_EQ(openOutputDirectory((dir / "a/b/c").string(), MakeMissing::withParents, out), 0);
  // Making a, b and c adds an entry to three directories: the temporary one, a, and a/b. Each must
  // be synced for the new entry to last.
  EXPECT_EQ(out.parentsToSync.size(), 3u);
  TemporaryOutput file;
  ASSERT_EQ(createTemporary(out, 0644, file), 0);
  put(file.fd, "one");
  ASSERT_EQ(publishTemporary(file, out, "X.VTB", false), 0);
  // Publishing empties the list, so a second file published through the same OutputDirectory has
  // no parents left to sync.
  EXPECT_TRUE(out.parentsToSync.empty());
  EXPECT_EQ(contentOf(dir / "a/b/c/X.VTB"), "one");

  OutputDirectory missing, lastOnly, last;
  EXPECT_EQ(openOutputDirectory((dir / "none/deeper").string(), MakeMissing::none, missing), ENOENT);
  // MakeMissing::last makes one level at most. Here none is missing as well, so the call fails,
  // and it must not leave a half-made path behind.
  EXPECT_EQ(openOutputDirectory((dir / "none/deeper").string(), MakeMissing::last, lastOnly), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "none"));
  // The trailing slash must not count as an empty last component: d is still the one directory to
  // make.
  ASSERT_EQ(openOutputDirectory((dir / "a/b/d/").string(), MakeMissing::last, last), 0);
  EXPECT_EQ(last.parentsToSync.size(), 1u);
  writeFile(dir / "plain", {1});
  OutputDirectory notDirectory;
  EXPECT_EQ(openOutputDirectory((dir / "plain").string(), MakeMissing::withParents, notDirectory), ENOTDIR);
}

TEST(Publication, RefusesDirectoriesAnotherUserControls) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to another user";
  TempDir dir;
  struct Case {
    const char* path;
    mode_t parentMode;
    mode_t mode;
    uid_t owner;
    bool refused;
  } cases[] = {
      {"open/x", 0755, 0777, otherUser, true},      // others may write in it
      {"sticky/x", 01777, 0755, otherUser, true},   // another user's, in a sticky world-writable one
      {"sticky2/x", 01777, 0777, 0, false},         // root's, even there
      {"shared/x", 0755, 02775, otherUser, false},  // group-writable, setgid: shared on purpose
      {"rootopen/x", 0755, 0777, 0, false},         // root's: root is trusted
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.path;
    fs::create_directories(path);
    // The modes are set by chmod because the umask would trim them at creation: under 022, a mode
    // of 0777 would come out as 0755.
    ASSERT_EQ(::chmod(path.parent_path().c_str(), c.parentMode), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    // As root itself, a directory root owns is its own: look as another user.
    const int status = inChild([&] {
      // For the rows root owns, the child becomes a user who is neither root nor otherUser. All
      // three IDs change, so the check sees root as somebody else.
      if (c.owner == 0 && ::setresuid(otherUser + 1, otherUser + 1, otherUser + 1) != 0) ::_exit(3);
      OutputDirectory out;
      const int result = openOutputDirectory(path.string(), MakeMissing::none, out);
      // Exit code 1 is a refusal that also names the right owner, 0 is acceptance, 3 a failed
      // change of user, and 2 any other result, including a refusal that reports the wrong owner.
      if (result == directoryOfAnotherUser && out.owner == c.owner) ::_exit(1);
      ::_exit(result == 0 ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.path;
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0) << c.path;
  }
  EXPECT_EQ(userName(0), "root");
}

// With no old file the umask trims the source's mode: 0644 under 077 gives 0600. With both, a
// permission must be in each: 0664 and 0640 give 0640. An old file alone keeps its mode whatever
// the umask, so 0664 stays 0664 under 022. With neither, 0666 is trimmed by the umask.
TEST(Publication, ModeRules) {
  struct Case {
    int source;  // -1: none
    int old;     // -1: a new output
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {0600, -1, 022, 0600},   {0640, -1, 022, 0640},   {0644, -1, 077, 0600},
      {0755, -1, 022, 0755},   {0644, 0600, 022, 0600}, {0600, 0666, 022, 0600},
      {0664, 0640, 002, 0640}, {-1, -1, 022, 0644},     {-1, -1, 077, 0600},
      {-1, 0600, 022, 0600},   {-1, 0664, 022, 0664},   {04755, -1, 022, 0755},  // no set-user-ID bit is copied
  };
  for (const Case& c : cases) {
    // The cast turns -1 into a meaningless mode, but the call below passes a null pointer in that
    // case, so the value is not used.
    const mode_t source = static_cast<mode_t>(c.source);
    const mode_t old = static_cast<mode_t>(c.old);
    EXPECT_EQ(outputMode(c.source < 0 ? nullptr : &source, c.old < 0 ? nullptr : &old, c.umask), c.expected)
        << std::oct << c.source << " " << c.old << " " << c.umask;
  }
}

TEST(Publication, TemporaryFilesGetExactlyTheirModeAndAreLocked) {
  TempDir dir;
  // A umask of 077 would cut a requested 0664 down to 0600 if the mode were merely handed to open,
  // so the exact mode checked below has to be set in another way.
  const mode_t saved = ::umask(077);
  EXPECT_EQ(currentUmask(), 077u);
  for (bool unnamed : {true, false}) {
    OutputDirectory out;
    ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, out), 0);
    out.unnamedFiles = unnamed;
    TemporaryOutput file;
    ASSERT_EQ(createTemporary(out, 0664, file), 0);
    EXPECT_EQ(file.unnamed, unnamed);  // ext4 and tmpfs have O_TMPFILE
    struct stat info {};
    ASSERT_EQ(::fstat(file.fd, &info), 0);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    // Another open file of it cannot take the lock.
    const int other = ::open(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), O_RDONLY);
    // An unnamed file has no path, so it is reopened through /proc. This gives a separate open
    // file, and flock locks belong to open files, so the lock conflicts even within one process.
    // LOCK_NB makes the attempt fail instead of wait.
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // A temporary without a name leaves the directory empty; a named one is its single entry until
    // it is discarded.
    EXPECT_EQ(namesIn(dir.path).size(), unnamed ? 0u : 1u);
    discardTemporary(file);
    EXPECT_TRUE(namesIn(dir.path).empty());
  }
  ::umask(saved);
}

TEST(Publication, NamesWithoutReplacingOrReplacesARegularFileOnly) {
  for (bool unnamed : {true, false}) {
    TempDir dir;
    OutputDirectory out;
    ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, out), 0);
    out.unnamedFiles = unnamed;
    writeFile(dir / "OLD.VTB", {'o', 'l', 'd'});
    // A second name for the old file's inode. It shows later whether the content was overwritten
    // in place or a new file took over the name.
    ASSERT_EQ(::link((dir / "OLD.VTB").c_str(), (dir / "hardlink").c_str()), 0);
    TemporaryOutput file;
    ASSERT_EQ(createTemporary(out, 0644, file), 0);
    put(file.fd, "new");
    // The refusal leaves the temporary usable: the same one is published a few lines further down,
    // this time with replacement allowed.
    EXPECT_EQ(publishTemporary(file, out, "OLD.VTB", false), EEXIST);
    EXPECT_EQ(contentOf(dir / "OLD.VTB"), "old");
    // Another process's lock on the old file does not stop its replacement.
    const int holder = ::open((dir / "OLD.VTB").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ASSERT_EQ(publishTemporary(file, out, "OLD.VTB", true), 0);
    ::close(holder);
    EXPECT_EQ(contentOf(dir / "OLD.VTB"), "new");
    EXPECT_EQ(contentOf(dir / "hardlink"), "old");  // a new file: the old one keeps its other names
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"OLD.VTB", "hardlink"}));

    TemporaryOutput fresh;
    ASSERT_EQ(createTemporary(out, 0644, fresh), 0);
    put(fresh.fd, "fresh");
    ASSERT_EQ(publishTemporary(fresh, out, "NEW.VTB", false), 0);
    EXPECT_EQ(contentOf(dir / "NEW.VTB"), "fresh");
    // OLD.VTB, hardlink and NEW.VTB: neither publication left a temporary name behind.
    EXPECT_EQ(namesIn(dir.path).size(), 3u);
  }
}

TEST(Publication, NeverReplacesLinksFifosDevicesOrDirectories) {
  TempDir dir;
  writeFile(dir / "target", {'t'});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The links lead to a regular file, a fifo and a device. The first shows that the link itself
  // decides, since its target alone would be acceptable.
  fs::create_symlink(dir / "target", dir / "LINK");
  fs::create_symlink(dir / "fifo", dir / "TOFIFO");
  fs::create_symlink("/dev/null", dir / "NULL");
  fs::create_directory(dir / "SUB");
  OutputDirectory out;
  ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, out), 0);
  for (const char* name : {"LINK", "TOFIFO", "NULL", "SUB", "fifo"}) {
    TemporaryOutput file;
    ASSERT_EQ(createTemporary(out, 0644, file), 0);
    put(file.fd, "new");
    // nameRefusal gives the answer before anything is published, and publishTemporary must agree
    // with it.
    EXPECT_EQ(nameRefusal(out, name, true), nameNotARegularFile) << name;
    EXPECT_EQ(publishTemporary(file, out, name, true), nameNotARegularFile) << name;
    // Even without permission to replace, the answer is the kind of file and not EEXIST, so the
    // caller learns that allowing replacement would not help.
    EXPECT_EQ(publishTemporary(file, out, name, false), nameNotARegularFile) << name;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "LINK"));
  EXPECT_TRUE(fs::is_symlink(dir / "NULL"));
  EXPECT_EQ(fs::read_symlink(dir / "NULL"), "/dev/null");
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  // Nothing was written through LINK to the file behind it.
  EXPECT_EQ(contentOf(dir / "target"), "t");
  EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"LINK", "NULL", "SUB", "TOFIFO", "fifo", "target"}));
}

TEST(Publication, AFileTheUserMayNotWriteIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // Anyone may add and rename entries here, so a bare rename over the file would succeed. The
  // refusal must therefore come from the mode of KEPT.VTB itself, which gives otherUser read
  // permission only.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
  writeFile(dir / "KEPT.VTB", {'k'});
  ASSERT_EQ(::chmod((dir / "KEPT.VTB").c_str(), 0444), 0);
  const int status = inChild([&] {
    if (::setresuid(otherUser, otherUser, otherUser) != 0) ::_exit(3);
    OutputDirectory out;
    if (openOutputDirectory(dir.str(), MakeMissing::none, out) != 0) ::_exit(4);
    TemporaryOutput file;
    if (createTemporary(out, 0644, file) != 0) ::_exit(5);
    ::_exit(publishTemporary(file, out, "KEPT.VTB", true) == EACCES ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contentOf(dir / "KEPT.VTB"), "k");
  // The child leaves without calling discardTemporary, and still no name of its temporary remains.
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"KEPT.VTB"});
}

TEST(Publication, SignalsThatEndTheProcessRemoveNamedTemporaries) {
  // The default action of each of these signals ends the process, the real-time one included, so
  // each needs the removal.
  for (int signal : {SIGUSR1, SIGALRM, SIGPIPE, SIGABRT, SIGTERM, SIGRTMIN + 1}) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // A child inherits ignored signals. If SIGPIPE were ignored in the test run, it would not
      // end the child, so the default is restored before the removal is installed.
      std::signal(SIGPIPE, SIG_DFL);
      installTemporaryRemoval();
      OutputDirectory out;
      if (openOutputDirectory(dir.str(), MakeMissing::none, out) != 0) ::_exit(2);
      out.unnamedFiles = false;
      TemporaryOutput file;
      if (createTemporary(out, 0644, file) != 0) ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      // pause returns whenever a handler does, so the loop keeps the child alive until a signal
      // really ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The byte arrives once the temporary exists, so the signal cannot come too early. The parent
    // has closed its own write end, so a child that died during setup gives an end of file here
    // and not an endless wait.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(namesIn(dir.path).size(), 1u);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    // Having cleaned up, the process must still die of the signal itself, so that whoever waits
    // for it sees the true cause; an ordinary exit from a handler would fail here.
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(namesIn(dir.path).empty()) << signal;
  }
}

TEST(Publication, ALaterRunRemovesWhatSigkillLeftOnlyWhenItTakesTheLock) {
  TempDir dir;
  // A live writer (this process) and a run killed while writing.
  OutputDirectory live;
  ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, live), 0);
  live.unnamedFiles = false;
  TemporaryOutput writing;
  ASSERT_EQ(createTemporary(live, 0644, writing), 0);
  // SIGKILL cannot be caught, so the child's named file stays, while the kernel releases its lock.
  // The lock on the parent's file survives the child's death, because the parent still holds the
  // same open file.
  const int status = inChild([&] {
    OutputDirectory out;
    if (openOutputDirectory(dir.str(), MakeMissing::none, out) != 0) ::_exit(2);
    out.unnamedFiles = false;
    TemporaryOutput file;
    if (createTemporary(out, 0644, file) != 0) ::_exit(2);
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(namesIn(dir.path).size(), 2u);
  writeFile(dir / ".tramo-notours", {1});  // not a name the component makes
  OutputDirectory later;
  ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, later), 0);
  // One file is removed, the dead run's. The live writer's lock turns this attempt away although
  // both belong to one process, since the lock is tied to the open file.
  EXPECT_EQ(removeStaleTemporaries(later), 1);
  // The comparison follows the sorted order of namesIn, so it relies on live.privateName sorting
  // before .tramo-notours.
  EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{live.privateName, ".tramo-notours"}));
  // The live writer can still finish, which shows that the clean-up did not disturb its temporary.
  put(writing.fd, "whole");
  ASSERT_EQ(publishTemporary(writing, live, "OUT.VTB", false), 0);
  EXPECT_EQ(contentOf(dir / "OUT.VTB"), "whole");
}

TEST(Publication, FingerprintTellsAChangedSource) {
  TempDir dir;
  writeFile(dir / "SRC", Bytes(100, 7));
  int fd = -1;
  ASSERT_EQ(openSourceReadOnly((dir / "SRC").string(), fd), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  SourceFingerprint print;
  ASSERT_EQ(takeFingerprint(fd, print), 0);
  char buffer[100];
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 100);
  // A read may move the access time, so the fingerprint must not depend on it.
  EXPECT_EQ(compareFingerprint(fd, print), 0);  // reading changes nothing
  // Rewritten in place with the same size: the change time tells.
  const int writer = ::open((dir / "SRC").c_str(), O_WRONLY);
  // One byte at offset 50 of 100 changes, so the size stays 100. The file is the same inode, so
  // the descriptor opened earlier sees the change.
  ASSERT_EQ(::pwrite(writer, "x", 1, 50), 1);
  ::close(writer);
  EXPECT_EQ(compareFingerprint(fd, print), sourceChanged);
  ::close(fd);
  EXPECT_EQ(openSourceReadOnly((dir / "none").string(), fd), ENOENT);
}

}  // namespace
}  // namespace tramo
