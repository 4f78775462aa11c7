// The walk to an output directory and the publication among neighbours: a
// second user (an unused uid and gid, acting from a child process that has
// become them) who may write somewhere on the way. The races are made
// deterministic by the fault twin, which pauses a publication at each of
// its points while the second user acts. Every case ends by comparing the
// runner's own files with their hashes from before.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_faults.h"
#include "platform/publication/publication.h"
#include "support/temp_dir.h"

namespace tramo {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

// No one's: only the numbers count.
constexpr uid_t neighbour = 64051;
constexpr uid_t runner = 64052;
constexpr gid_t shared = 64053;

// Runs `body` as `uid` (gid the same, in `groups` only); true when it
// returned true.
bool asUser(uid_t uid, const std::vector<gid_t>& groups, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool asNeighbour(const std::function<bool()>& body) { return asUser(neighbour, {shared}, body); }

// The runner's own files: names and bytes, to be compared after a case.
std::string snapshot(const fs::path& dir) {
  std::string all;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    all += path.string() + "\n";
    if (fs::is_regular_file(fs::symlink_status(path))) {
      Bytes bytes = readFile(path);
      all.append(bytes.begin(), bytes.end());
    }
  }
  return all;
}

// A tree of the runner (root here) and a neighbour: the runner's private
// home, the neighbour's world-writable directory, a group-shared one of
// root's, a sticky world-writable one, each holding links.
struct Neighbourhood {
  TempDir dir;
  fs::path home = dir / "home";
  std::string before;

  Neighbourhood() {
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    writeFile(home / "OUT.VTB", {'m', 'i', 'n', 'e'});
    made("theirs", 0777, neighbour, neighbour);
    made("shared", 02775, 0, shared);
    made("sticky", 01777, 0, 0);
    made("mine", 0755, 0, 0);
    EXPECT_TRUE(asNeighbour([&] {
      return ::symlink(home.c_str(), (dir / "theirs/link").c_str()) == 0 &&
             ::symlink(home.c_str(), (dir / "shared/link").c_str()) == 0 &&
             ::symlink(home.c_str(), (dir / "sticky/link").c_str()) == 0;
    }));
    before = snapshot(home);
  }
  void made(const std::string& name, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directory(dir / name);
    EXPECT_EQ(::chown((dir / name).c_str(), owner, group), 0);
    EXPECT_EQ(::chmod((dir / name).c_str(), mode), 0);
  }
  bool untouched() const { return snapshot(home) == before; }
};

// Publishes "new" as `name` into `path`, with `host` under the publication
// (`named`: through a named temporary file).
int publish(const std::string& path, const std::string& name, bool replace, bool named, Host& host,
            OutputDirectory& out) {
  out.host = &host;
  if (int error = openOutputDirectory(path, MakeMissing::none, out)) return error;
  out.unnamedFiles = !named;
  TemporaryOutput file;
  if (int error = createTemporary(out, 0644, file)) return error;
  if (::write(file.fd, "new", 3) != 3) return errno;
  return publishTemporary(file, out, name, replace);
}

TEST(PathWalk, LinksAndDirectoriesOfAnotherUserAreJudgedComponentByComponent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  Neighbourhood n;
  ASSERT_EQ(::symlink((n.dir / "home").c_str(), (n.dir / "mine/rootlink").c_str()), 0);
  ASSERT_EQ(::symlink((n.dir / "home").c_str(), (n.dir / "shared/rootlink").c_str()), 0);
  // The neighbour's link in a directory they may not write (given to them).
  ASSERT_EQ(::symlink(n.home.c_str(), (n.dir / "mine/theirlink").c_str()), 0);
  ASSERT_EQ(::lchown((n.dir / "mine/theirlink").c_str(), neighbour, neighbour), 0);
  struct Case {
    std::string path;
    MakeMissing make;
    WalkRefusal refusal;
    std::string writers;
  } cases[] = {
      {"theirs/link", MakeMissing::none, WalkRefusal::linkOfAnotherUser, "everyone"},
      {"shared/link", MakeMissing::none, WalkRefusal::linkOfAnotherUser, "the group 64053"},
      {"sticky/link", MakeMissing::none, WalkRefusal::linkOfAnotherUser, "everyone"},
      {"shared/link/", MakeMissing::none, WalkRefusal::linkOfAnotherUser, "the group 64053"},
      {"theirs", MakeMissing::none, WalkRefusal::directoryOfAnotherUser, "everyone"},
      {"theirs/new/sub", MakeMissing::withParents, WalkRefusal::madeInSharedDirectory, "everyone"},
      // Where no one else may write, a link stays as its maker left it; the
      // runner's and root's own links are followed anywhere.
      {"mine/theirlink", MakeMissing::none, WalkRefusal::none, ""},
      {"mine/rootlink", MakeMissing::none, WalkRefusal::none, ""},
      {"shared/rootlink", MakeMissing::none, WalkRefusal::none, ""},
      // A group-shared directory holds outputs, and directories made there.
      {"shared", MakeMissing::none, WalkRefusal::none, ""},
      {"shared/new/sub", MakeMissing::withParents, WalkRefusal::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool absolute : {false, true}) {
      const std::string path = absolute ? (n.dir / c.path).string() : c.path;
      ASSERT_EQ(::chdir(n.dir.str().c_str()), 0);
      OutputDirectory out;
      const int error = openOutputDirectory(path, c.make, out);
      EXPECT_EQ(out.refusal.kind, c.refusal);
      EXPECT_EQ(out.refusal.writers, c.writers);
      EXPECT_EQ(error, c.refusal == WalkRefusal::none ? 0 : directoryOfAnotherUser) << refusalWords(out);
      if (c.refusal != WalkRefusal::none) {
        EXPECT_EQ(out.fd, -1);
        EXPECT_TRUE(refusalWords(out).find("another user (64051)") != std::string::npos) << refusalWords(out);
      }
      removeMadeDirectories(out);
    }
  }
  EXPECT_FALSE(fs::exists(n.dir / "theirs/new"));
  EXPECT_FALSE(fs::exists(n.dir / "shared/new"));  // made, still empty: removed by its handle
  EXPECT_TRUE(n.untouched());
}

TEST(PathWalk, LinksAreWalkedByTheSameRuleAtMostFortyAndDotDotIsPhysical) {
  TempDir dir;
  fs::create_directories(dir / "a/b/c");
  fs::create_directory(dir / "other");
  // "jump/.." is the physical parent of what jump leads to (a/b), not dir.
  fs::create_directory_symlink(dir / "a/b/c", dir / "other/jump");
  OutputDirectory up;
  ASSERT_EQ(openOutputDirectory((dir / "other/jump/..").string(), MakeMissing::none, up), 0);
  struct stat walked {
  }, expected{};
  ASSERT_EQ(::fstat(up.fd, &walked), 0);
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &expected), 0);
  EXPECT_EQ(walked.st_ino, expected.st_ino);
  // A chain of relative links: 40 are walked, 41 are too many.
  for (int i = 0; i < 41; ++i)
    fs::create_directory_symlink(i == 0 ? fs::path("a") : fs::path("l" + std::to_string(i - 1)),
                                 dir / ("l" + std::to_string(i)));
  OutputDirectory forty, fortyOne;
  EXPECT_EQ(openOutputDirectory((dir / "l39").string(), MakeMissing::none, forty), 0);
  EXPECT_EQ(openOutputDirectory((dir / "l40").string(), MakeMissing::none, fortyOne), ELOOP);
  OutputDirectory file;
  writeFile(dir / "f", {1});
  EXPECT_EQ(openOutputDirectory((dir / "f/x").string(), MakeMissing::none, file), ENOTDIR);
}

// The fault twin pauses the publication at each point; meanwhile the
// neighbour, a member of the shared group, swaps what they may: the output
// directory's name for a link to the runner's home, the private directory
// for a link, a link at the output's name. The output lands in the
// directory walked, or nowhere; the runner's files keep their bytes.
TEST(PathWalk, WhatANeighbourSwapsAtEachPointOfAPublicationReachesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  struct Case {
    std::string label;
    HostPoint point;
    std::string name;
    bool replace, named;
    std::function<bool(const fs::path& shared, const OutputDirectory& out, const fs::path& home)> swap;
    int result;
  };
  auto moveAndLink = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), (from.string() + ".away").c_str()) == 0 && ::symlink(to.c_str(), from.c_str()) == 0;
  };
  const std::vector<Case> cases = {
      {"the directory after the walk", HostPoint::afterWalk, "OUT.VTB", true, false,
       [&](const fs::path& s, const OutputDirectory&, const fs::path& home) { return moveAndLink(s / "out", home); },
       0},
      {"the directory before the temporary file", HostPoint::beforeTemporary, "OUT.VTB", true, true,
       [&](const fs::path& s, const OutputDirectory&, const fs::path& home) { return moveAndLink(s / "out", home); },
       0},
      {"the private directory before the name", HostPoint::beforeName, "NEW.VTB", false, true,
       [&](const fs::path& s, const OutputDirectory& out, const fs::path& home) {
         return moveAndLink(s / "out" / out.privateName, home);
       },
       0},
      {"a link at the name before it is given", HostPoint::beforeName, "NEW.VTB", false, false,
       [&](const fs::path& s, const OutputDirectory&, const fs::path& home) {
         return ::symlink((home / "OUT.VTB").c_str(), (s / "out/NEW.VTB").c_str()) == 0;
       },
       nameNotARegularFile},
      {"a link at the name, replacing", HostPoint::beforeName, "OUT.VTB", true, true,
       [&](const fs::path& s, const OutputDirectory&, const fs::path& home) {
         return ::unlink((s / "out/OUT.VTB").c_str()) == 0 &&
                ::symlink((home / "OUT.VTB").c_str(), (s / "out/OUT.VTB").c_str()) == 0;
       },
       nameNotARegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Neighbourhood n;
    const fs::path sharedDir = n.dir / "shared";
    fs::create_directory(sharedDir / "out");
    ASSERT_EQ(::chown((sharedDir / "out").c_str(), 0, shared), 0);
    ASSERT_EQ(::chmod((sharedDir / "out").c_str(), 02775), 0);
    writeFile(sharedDir / "out/OUT.VTB", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((sharedDir / "out/OUT.VTB").c_str(), 0666), 0);
    struct stat walked {};
    ASSERT_EQ(::stat((sharedDir / "out").c_str(), &walked), 0);
    FaultInjectingHost twin;
    OutputDirectory out;
    struct Pause {
      const Case& c;
      const fs::path& sharedDir;
      OutputDirectory& out;
      const fs::path& home;
      bool swapped = false;
    } pause{c, sharedDir, out, n.home};
    twin.pointContext = &pause;
    twin.atPoint = [](HostPoint point, void* context) {
      auto& p = *static_cast<Pause*>(context);
      if (point != p.c.point || p.swapped) return;
      p.swapped = asNeighbour([&] { return p.c.swap(p.sharedDir, p.out, p.home); });
    };
    const int error = publish((sharedDir / "out").string(), c.name, c.replace, c.named, twin, out);
    EXPECT_TRUE(pause.swapped) << "the neighbour could not swap";
    EXPECT_EQ(error, c.result);
    EXPECT_TRUE(n.untouched());
    // The output, when named, is in the directory walked, whatever its name now.
    if (error == 0) {
      struct stat named {};
      ASSERT_EQ(::fstatat(out.fd, c.name.c_str(), &named, AT_SYMLINK_NOFOLLOW), 0);
      EXPECT_TRUE(S_ISREG(named.st_mode));
      const int fd = ::openat(out.fd, c.name.c_str(), O_RDONLY | O_NOFOLLOW);
      char bytes[8] = {};
      EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
      EXPECT_EQ(std::string(bytes), "new");
      ::close(fd);
      struct stat held {};
      ASSERT_EQ(::fstat(out.fd, &held), 0);
      EXPECT_EQ(held.st_ino, walked.st_ino);
    }
  }
}

// An intermediate entry swapped under the run (root may, in its private
// directory) is never given the name.
TEST(PathWalk, ASwappedIntermediateEntryIsNeverPublished) {
  TempDir dir;
  OutputDirectory out;
  ASSERT_EQ(openOutputDirectory(dir.str(), MakeMissing::none, out), 0);
  out.unnamedFiles = false;
  FaultInjectingHost twin;
  out.host = &twin;
  TemporaryOutput file;
  ASSERT_EQ(createTemporary(out, 0644, file), 0);
  ASSERT_FALSE(file.name.empty());
  fs::path intermediate = dir / out.privateName / file.name;
  twin.pointContext = &intermediate;
  twin.atPoint = [](HostPoint point, void* context) {
    if (point != HostPoint::beforeName) return;
    const auto& path = *static_cast<const fs::path*>(context);
    fs::remove(path);
    writeFile(path, {'f', 'o', 'r', 'g', 'e', 'd'});
  };
  EXPECT_EQ(publishTemporary(file, out, "OUT.VTB", false), temporaryReplaced);
  EXPECT_FALSE(fs::exists(dir / "OUT.VTB"));
}

// An old file that vanished before the name is given (under --force) is
// simply a new name; an append-only directory is refused up front.
TEST(PathWalk, AVanishedOldFileIsANewNameAndAnAppendOnlyDirectoryIsRefused) {
  TempDir dir;
  writeFile(dir / "OUT.VTB", {'o', 'l', 'd'});
  FaultInjectingHost twin;
  fs::path old = dir / "OUT.VTB";
  twin.pointContext = &old;
  twin.atPoint = [](HostPoint point, void* context) {
    if (point == HostPoint::beforeName) fs::remove(*static_cast<fs::path*>(context));
  };
  for (bool named : {false, true}) {
    writeFile(old, {'o', 'l', 'd'});
    OutputDirectory out;
    EXPECT_EQ(publish(dir.str(), "OUT.VTB", true, named, twin, out), 0);
    Bytes bytes = readFile(old);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  }
  fs::create_directory(dir / "log");
  const int fd = ::open((dir / "log").c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  const bool appendOnly =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (appendOnly) {
    OutputDirectory out;
    EXPECT_EQ(openOutputDirectory((dir / "log").string(), MakeMissing::none, out), directoryOfAnotherUser);
    EXPECT_EQ(out.refusal.kind, WalkRefusal::appendOnlyDirectory);
    EXPECT_EQ(
        refusalWords(out),
        (dir / "log").string() + ": an append-only directory: a name given there could never be replaced or removed");
    flags &= ~FS_APPEND_FL;
    EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  }
  ::close(fd);
  if (!appendOnly) GTEST_SKIP() << "the file system here (or this user) cannot make a directory append-only";
}

// A directory the run made is removed only while it is the one made.
TEST(PathWalk, OnlyTheDirectoriesMadeAreRemovedAndOnlyWhileTheyAreTheOnesMade) {
  TempDir dir;
  OutputDirectory out;
  ASSERT_EQ(openOutputDirectory((dir / "a/b").string(), MakeMissing::withParents, out), 0);
  ASSERT_EQ(out.made.size(), 2u);
  // b replaced by another directory, a left alone.
  fs::rename(dir / "a/b", dir / "b.away");
  fs::create_directory(dir / "a/b");
  removeMadeDirectories(out);
  EXPECT_TRUE(fs::exists(dir / "a/b"));  // not the one made: kept, and so its parent
  EXPECT_TRUE(fs::exists(dir / "b.away"));
  OutputDirectory again;
  ASSERT_EQ(openOutputDirectory((dir / "c/d").string(), MakeMissing::withParents, again), 0);
  removeMadeDirectories(again);
  EXPECT_FALSE(fs::exists(dir / "c"));
}

// Who may read an output, as a runner of the shared group: the group bits
// stay in the source's group, which the runner may give; a source of a
// group the runner is not in keeps none; a source with an extended ACL
// gives an owner-only output; no ACL entry comes from the directory's
// default ACL.
TEST(PathWalk, AnOutputIsReadableByNoOneWhoCannotReadItsSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::string label;
    gid_t sourceGroup;
    mode_t sourceMode;
    std::string acl;  // for setfacl -m, on the source
    mode_t outputMode;
    gid_t outputGroup;
  } cases[] = {
      {"in the shared group", shared, 0640, "", 0640, shared},
      {"in a group the runner is not in", neighbour, 0644, "", 0604, runner},
      {"readable through an ACL", neighbour, 0600, "u:64052:r", 0600, runner},
  };
  fs::create_directory(dir / "out");
  ASSERT_EQ(::chown((dir / "out").c_str(), runner, runner), 0);
  acl_t inherited = ::acl_from_text("u::rwx,g::rwx,o::rx,u:64051:rwx,m::rwx");
  ASSERT_NE(inherited, nullptr);
  ASSERT_EQ(::acl_set_file((dir / "out").c_str(), ACL_TYPE_DEFAULT, inherited), 0);
  ::acl_free(inherited);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path source = dir / ("S" + std::to_string(c.outputMode));
    writeFile(source, {'s'});
    ASSERT_EQ(::chown(source.c_str(), neighbour, c.sourceGroup), 0);
    ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
    if (!c.acl.empty()) {
      acl_t acl = ::acl_from_text(("u::rw,g::---,o::---,m::r," + c.acl).c_str());
      ASSERT_NE(acl, nullptr);
      ASSERT_EQ(::acl_set_file(source.c_str(), ACL_TYPE_ACCESS, acl), 0);
      ::acl_free(acl);
    }
    const std::string name = "OUT" + std::to_string(c.outputMode);
    ASSERT_TRUE(asUser(runner, {shared}, [&] {
      ::umask(022);
      const int fd = ::open(source.c_str(), O_RDONLY);
      if (fd < 0) return false;
      const SourceAccess access = sourceAccessOf(fd);
      ::close(fd);
      OutputDirectory out;
      TemporaryOutput file;
      return openOutputDirectory((dir / "out").string(), MakeMissing::none, out) == 0 &&
             createTemporary(out, outputMode(&access.mode, nullptr, currentUmask()), file, &access) == 0 &&
             publishTemporary(file, out, name, false) == 0;
    }));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out" / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.outputMode);
    EXPECT_EQ(info.st_gid, c.outputGroup);
    EXPECT_EQ(::acl_extended_file((dir / "out" / name).c_str()), 0);
  }
}

}  // namespace
}  // namespace tramo
