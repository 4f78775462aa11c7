// vtbtool and the vortab module on real file systems, as a careful user
// tries them: an ext4 image whose blocks are copied the moment a program
// says it is done (what a power cut leaves), the modes outputs get, reads
// that show no write, another user's locks and directories, a source that
// another process changes mid-run, and links to a FIFO and to /dev/null.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its exit status (-1 when killed).
int sh(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The vortab module beside this build's vtbtool, run by Debian's
// interpreter; empty when it was not built. Under the sanitizers the module
// needs their runtime preloaded into the interpreter, which the python.vortab
// test does: here its parts are left to that test.
std::string python() {
#if defined(__SANITIZE_ADDRESS__)
  return {};
#endif
  const fs::path module = fs::path(VTBTOOL_PATH).parent_path() / "python";
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(module, missing))
    if (entry.path().filename().string().starts_with("vortab") && entry.path().extension() == ".so")
      return "PYTHONPATH=" + quoted(module) + " PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3";
  return {};
}

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An ext4 file system in an image file on a loop device, mounted; the image
// file's pages are what the "disk" holds, so a copy of the image file made
// without any sync is what a power cut at that moment leaves.
struct Ext4Image {
  TempDir dir;
  std::string device;
  fs::path mount = dir / "mnt";
  std::string skip;  // why it could not be made
  Ext4Image() {
    if (::geteuid() != 0) {
      skip = "needs root for a loop device";
      return;
    }
    fs::create_directory(mount);
    const fs::path image = dir / "disk.img";
    if (sh("truncate -s 64M " + quoted(image) + " && mkfs.ext4 -q -F " + quoted(image) + " >/dev/null 2>&1") != 0) {
      skip = "mkfs.ext4 failed";
      return;
    }
    const fs::path name = dir / "device";
    if (sh("losetup -f --show " + quoted(image) + " >" + quoted(name) + " 2>/dev/null") != 0) {
      skip = "no free loop device";
      return;
    }
    device = slurp(name);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    // The journal is committed only when a program syncs (or after 300 s),
    // so what a program did not sync is not on the disk yet.
    if (sh("mount -o commit=300 " + device + " " + quoted(mount)) != 0) skip = "cannot mount the image";
  }
  ~Ext4Image() {
    sh("umount " + quoted(mount) + " 2>/dev/null");
    if (!device.empty()) sh("losetup -d " + device);
  }
  // Copies the image as it is now and mounts the copy (its journal
  // replayed, as after the power came back) on a loop device of its own;
  // returns the mount point. Each copy has a name of its own, so no loop
  // device left attached to an earlier one is taken for it.
  fs::path powerCut(const std::string& name) {
    const fs::path copy = dir / (name + ".img");
    const fs::path at = dir / name;
    const fs::path deviceName = dir / (name + ".device");
    fs::create_directory(at);
    if (sh("cp --sparse=always " + quoted(dir / "disk.img") + " " + quoted(copy)) != 0) return {};
    if (sh("losetup -f --show " + quoted(copy) + " >" + quoted(deviceName)) != 0) return {};
    std::string copyDevice = slurp(deviceName);
    while (!copyDevice.empty() && copyDevice.back() == '\n') copyDevice.pop_back();
    copies.push_back({{}, copyDevice});
    if (sh("mount " + copyDevice + " " + quoted(at)) != 0) return {};
    copies.back().at = at;
    return at;
  }
  struct Copy {
    fs::path at;  // empty until mounted
    std::string device;
  };
  std::vector<Copy> copies;
  struct Unmounter {
    std::vector<Copy>& copies;
    ~Unmounter() {
      for (const Copy& copy : copies) {
        if (!copy.at.empty()) sh("umount " + quoted(copy.at));
        sh("losetup -d " + copy.device);
      }
    }
  } unmounter{copies};
};

TEST(DiskPowerCut, OutputsAreWholeOnTheDiskTheMomentTheProgramsSayDone) {
  Ext4Image disk;
  if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
  FileDescription described = manyCases(20000);
  writeFile(disk.mount / "S.VTB", macBytes(described));
  const Bytes converted = pcBytes(described);
  const std::string vortab = python();
  // Each try in a directory of its own: the old files to replace, on the
  // disk (sync); the runs; then the control, a file written without fsync,
  // which is not on the disk until the kernel writes it back (tens of
  // seconds later; the file system commits its journal only when a program
  // syncs, see Ext4Image); and the copy. A sync by any process, or early
  // write-back, puts the control on the disk: then the try tells nothing
  // and another is made; when the kernel wrote every control back the test
  // cannot tell a power cut from a sync, and says so. (The programs' own
  // syncs commit what came before them: a missing sync shows in the last
  // output before the control, vtbtool's replacement of R.VTB.)
  fs::path after, run;
  for (int attempt = 1; attempt <= 5 && after.empty(); ++attempt) {
    run = disk.mount / ("run" + std::to_string(attempt));
    fs::create_directories(run / "out");
    fs::create_directory(run / "py");
    writeFile(run / "out" / "R.VTB", {'o', 'l', 'd'});
    writeFile(run / "OLD.VTB", {'o', 'l', 'd'});
    ASSERT_EQ(sh("sync"), 0);
    if (!vortab.empty()) {
      ASSERT_EQ(sh("cd " + quoted(run) + " && " + vortab +
                   " -c 'import vortab; vortab.convert(\"../S.VTB\", \"py\"); "
                   "vortab.write(\"W.VTB\", {\"A\": [1.0, 2.0]}, form=\"pc\"); "
                   "vortab.write(\"OLD.VTB\", {\"A\": [3.0]}, form=\"mac\", overwrite=True)'"),
                0);
    }
    ASSERT_EQ(
        sh("cd " + quoted(run) +
           " && '" VTBTOOL_PATH "' convert -q -o out ../S.VTB && '" VTBTOOL_PATH
           "' export -q -o T.CSV ../S.VTB && cp ../S.VTB R.VTB && '" VTBTOOL_PATH "' convert -q --force -o out R.VTB"),
        0);
    ASSERT_EQ(sh("cp " + quoted(disk.mount / "S.VTB") + " " + quoted(run / "UNSYNCED.VTB")), 0);
    const fs::path copy = disk.powerCut("after" + std::to_string(attempt));
    ASSERT_FALSE(copy.empty()) << "the copy of the image does not mount";
    const fs::path control = fs::relative(run, disk.mount) / "UNSYNCED.VTB";
    if ((fs::exists(copy / control) ? fs::file_size(copy / control) : 0) != fs::file_size(disk.mount / control))
      after = copy / fs::relative(run, disk.mount);
  }
  if (after.empty())
    GTEST_SKIP() << "the kernel wrote each of 5 unsynced controls back before its copy was taken "
                    "(a sync or early write-back beside the test): no copy shows what a power cut "
                    "loses";
  EXPECT_EQ(readFile(after / "out" / "S.VTB"), converted);
  EXPECT_EQ(readFile(after / "T.CSV"), readFile(run / "T.CSV"));
  EXPECT_EQ(readFile(after / "out" / "R.VTB"), converted);  // the replacement
  if (!vortab.empty()) {
    EXPECT_EQ(readFile(after / "py" / "S.VTB"), converted);
    EXPECT_EQ(readFile(after / "W.VTB"), readFile(run / "W.VTB"));
    EXPECT_EQ(readFile(after / "OLD.VTB"), readFile(run / "OLD.VTB"));
  }
  for (const fs::path& where : {after, after / "out", after / "py"})
    for (const std::string& name : namesIn(where)) EXPECT_FALSE(name.starts_with(".tramo-")) << name;
}

// The permission bits outputs get: the source's minus the umask, as cp
// gives; replacing, never a bit the old file lacked; no source: the umask,
// and the old file's bits when replacing.
TEST(DiskModes, OutputsAreNoWiderThanTheirSourcesOrTheFilesTheyReplace) {
  TempDir dir;
  const std::string vortab = python();
  writeFile(dir / "S.VTB", macBytes(manyCases(3)));
  struct Case {
    mode_t source;
    mode_t umask;
    int old;  // -1: a new output
    mode_t expected;
  } cases[] = {
      {0600, 022, -1, 0600}, {0640, 022, -1, 0640},   {0644, 022, -1, 0644},   {0644, 077, -1, 0600},
      {0640, 077, -1, 0600}, {0644, 022, 0600, 0600}, {0600, 022, 0666, 0600}, {0640, 002, 0660, 0640},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((dir / "S.VTB").c_str(), c.source), 0);
    char umask[8];
    std::snprintf(umask, sizeof umask, "%03o", c.umask);
    std::vector<std::pair<std::string, fs::path>> runs = {
        {"'" VTBTOOL_PATH "' convert -q --force -o out S.VTB", dir / "out" / "S.VTB"},
        {"'" VTBTOOL_PATH "' export -q --force -o T.CSV S.VTB", dir / "T.CSV"},
    };
    if (!vortab.empty())
      runs.push_back({vortab + " -c 'import vortab; vortab.convert(\"S.VTB\", \"py/S.VTB\", overwrite=True)'",
                      dir / "py" / "S.VTB"});
    for (const auto& [command, output] : runs) {
      fs::remove_all(dir / "out");
      fs::remove_all(dir / "py");
      fs::remove(dir / "T.CSV");
      fs::create_directories(dir / "out");
      fs::create_directories(dir / "py");
      if (c.old >= 0) {
        writeFile(output, {'o'});
        ASSERT_EQ(::chmod(output.c_str(), static_cast<mode_t>(c.old)), 0);
      }
      ASSERT_EQ(sh("cd " + quoted(dir.path) + " && umask " + umask + " && " + command), 0) << command;
      struct stat info {};
      ASSERT_EQ(::stat(output.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.expected)
          << command << ": source " << std::oct << c.source << " umask " << c.umask << " old " << c.old;
    }
  }
  // vortab.write, which has no source file.
  if (vortab.empty()) return;
  struct Write {
    mode_t umask;
    int old;
    mode_t expected;
  } writes[] = {{022, -1, 0644}, {077, -1, 0600}, {022, 0600, 0600}, {022, 0640, 0640}};
  for (const Write& w : writes) {
    fs::remove(dir / "W.VTB");
    if (w.old >= 0) {
      writeFile(dir / "W.VTB", {'o'});
      ASSERT_EQ(::chmod((dir / "W.VTB").c_str(), static_cast<mode_t>(w.old)), 0);
    }
    char umask[8];
    std::snprintf(umask, sizeof umask, "%03o", w.umask);
    ASSERT_EQ(sh("cd " + quoted(dir.path) + " && umask " + umask + " && " + vortab +
                 " -c 'import vortab; vortab.write(\"W.VTB\", {\"A\": [1.0]}, form=\"pc\", overwrite=True)'"),
              0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "W.VTB").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, w.expected) << std::oct << w.umask << " " << w.old;
  }
}

// Every reader opens its source for reading only: inotify sees it opened
// and closed without writing (IN_CLOSE_NOWRITE), never IN_CLOSE_WRITE,
// which file watchers and backup tools take for a change.
TEST(DiskReads, SourcesAreOpenedReadOnly) {
  TempDir dir;
  writeFile(dir / "S.VTB", macBytes(manyCases(50)));
  const std::string vortab = python();
  std::vector<std::string> commands = {
      "'" VTBTOOL_PATH "' info S.VTB >/dev/null",      "'" VTBTOOL_PATH "' info --json S.VTB >/dev/null",
      "'" VTBTOOL_PATH "' export S.VTB >/dev/null",    "'" VTBTOOL_PATH "' export -o T.CSV S.VTB",
      "'" VTBTOOL_PATH "' convert -q -o out S.VTB",    "'" VTBTOOL_PATH "' convert -q -o - S.VTB >/dev/null",
      "'" VTBTOOL_PATH "' export - <S.VTB >/dev/null",
  };
  if (!vortab.empty()) {
    commands.push_back(vortab + " -c 'import vortab; vortab.read(\"S.VTB\"); vortab.read_metadata(\"S.VTB\")'");
    commands.push_back(vortab + " -c 'import vortab; [c for c in vortab.iter_chunks(\"S.VTB\", 7)]'");
    commands.push_back(vortab + " -c 'import vortab; vortab.convert(\"S.VTB\", \"py.vtb\")'");
  }
  for (const std::string& command : commands) {
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "T.CSV");
    fs::remove_all(dir / "py.vtb");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir / "S.VTB").c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    ASSERT_EQ(sh("cd " + quoted(dir.path) + " && " + command), 0) << command;
    int opened = 0, closedWriting = 0, closedReading = 0;
    alignas(struct inotify_event) char events[1 << 16];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
      for (char* at = events; at < events + got;) {
        auto* event = reinterpret_cast<struct inotify_event*>(at);
        opened += (event->mask & IN_OPEN) != 0;
        closedWriting += (event->mask & IN_CLOSE_WRITE) != 0;
        closedReading += (event->mask & IN_CLOSE_NOWRITE) != 0;
        at += sizeof(struct inotify_event) + event->len;
      }
    ::close(watch);
    EXPECT_EQ(closedWriting, 0) << command;
    EXPECT_EQ(closedReading, opened) << command;
    if (command.find("<S.VTB") == std::string::npos) {
      EXPECT_GT(opened, 0) << command;
    }
  }
}

// Links at the output's name, to a FIFO and to /dev/null, both made here:
// refused in every front end, and nothing of them changes.
TEST(DiskNames, LinksToAFifoOrADeviceAreNeverReplaced) {
  TempDir dir;
  const std::string vortab = python();
  writeFile(dir / "S.VTB", macBytes(manyCases(3)));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "out");
  for (const std::string target : {"../fifo", "/dev/null"}) {
    fs::remove(dir / "out" / "S.VTB");
    fs::remove(dir / "T.CSV");
    fs::create_symlink(target, dir / "out" / "S.VTB");
    fs::create_symlink(target == "../fifo" ? "fifo" : target, dir / "T.CSV");
    ToolRun run = vtbtool(dir.path, "convert --force -o out S.VTB");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vtbtool: S.VTB: out/S.VTB is a symbolic link; not replaced\n"
              "0 converted, 0 skipped, 1 failed, 0 cases\n");
    run = vtbtool(dir.path, "export --force -o T.CSV S.VTB");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vtbtool: T.CSV: is a symbolic link; not replaced\n"
              "0 exported, 0 skipped, 1 failed, 0 cases\n");
    if (!vortab.empty()) {
      const std::string script =
          "import errno, vortab\n"
          "for call in (lambda: vortab.write('out/S.VTB', {'A': [1.0]}, form='pc', overwrite=True),\n"
          "             lambda: vortab.convert('S.VTB', 'out/S.VTB', overwrite=True)):\n"
          "    try:\n"
          "        call()\n"
          "        raise SystemExit('replaced')\n"
          "    except OSError as e:\n"
          "        assert e.errno == errno.EINVAL and 'symbolic link' in str(e), e\n";
      writeFile(dir / "links.py", Bytes(script.begin(), script.end()));
      EXPECT_EQ(sh("cd " + quoted(dir.path) + " && " + vortab + " links.py"), 0);
    }
    EXPECT_EQ(fs::read_symlink(dir / "out" / "S.VTB"), target);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"S.VTB"});
  }
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
}

// A second user of the machine, made for a test and removed after it.
struct SecondUser {
  std::string name = "tramo21a";
  bool made = false;
  SecondUser() {
    sh("userdel " + name + " >/dev/null 2>&1");
    made = ::geteuid() == 0 && sh("useradd -M -r -s /usr/sbin/nologin " + name + " >/dev/null 2>&1") == 0;
  }
  ~SecondUser() {
    if (made) sh("userdel " + name + " >/dev/null 2>&1");
  }
};

TEST(DiskUsers, AnotherUsersLockDoesNotKeepAnOutputAndTheirDirectoryIsRefused) {
  SecondUser other;
  if (!other.made) GTEST_SKIP() << "needs root and useradd";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  FileDescription described = manyCases(20);
  writeFile(dir / "S.VTB", macBytes(described));
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "S.VTB", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod((dir / "out" / "S.VTB").c_str(), 0644), 0);
  // The other user can only read the output, and holds flock on it.
  const fs::path ready = dir / "ready";
  ASSERT_EQ(
      sh("setpriv --reuid " + other.name + " --regid nogroup --clear-groups flock -x " + quoted(dir / "out" / "S.VTB") +
         " sleep 30 & echo $! >" + quoted(ready) + "; for i in $(seq 100); do flock -n -x " +
         quoted(dir / "out" / "S.VTB") + " true || exit 0; sleep 0.05; done; exit 1"),
      0)
      << "the other user's lock was not taken";
  ToolRun run = vtbtool(dir.path, "convert -q --force -o out S.VTB");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(dir / "out" / "S.VTB"), pcBytes(described));
  // The holder (flock, as the other user) and its sleep, by their ids.
  sh("pkill -P $(cat " + quoted(ready) + ") 2>/dev/null; kill $(cat " + quoted(ready) + ") 2>/dev/null");

  // Their 0777 directory in a sticky world-writable one, holding a 0666 file.
  fs::create_directories(dir / "shared" / "XFERFILE");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  writeFile(dir / "shared" / "XFERFILE" / "S.VTB", {'t'});
  ASSERT_EQ(sh("chown -R " + other.name + " " + quoted(dir / "shared" / "XFERFILE") + " && chmod 0777 " +
               quoted(dir / "shared" / "XFERFILE") + " && chmod 0666 " + quoted(dir / "shared/XFERFILE/S.VTB")),
            0);
  run = vtbtool(dir.path, "convert --force -o shared/XFERFILE S.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vtbtool: shared/XFERFILE: belongs to another user (tramo21a) and everyone may write in it: "
            "nothing is written there\n");
  run = vtbtool(dir.path, "export -o shared/XFERFILE/T.CSV S.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("belongs to another user (tramo21a)"), std::string::npos) << run.err;
  const std::string vortab = python();
  if (!vortab.empty()) {
    EXPECT_EQ(sh("cd " + quoted(dir.path) + " && " + vortab +
                 " -c 'import vortab\ntry:\n    vortab.convert(\"S.VTB\", \"shared/XFERFILE\", overwrite=True)\n"
                 "except PermissionError as e:\n    assert \"tramo21a\" in str(e), e\nelse:\n    raise "
                 "SystemExit(1)'"),
              0);
  }
  EXPECT_EQ(readFile(dir / "shared" / "XFERFILE" / "S.VTB"), (Bytes{'t'}));
  EXPECT_EQ(namesIn(dir / "shared" / "XFERFILE"), std::vector<std::string>{"S.VTB"});
}

// Another process rewrites the source in the middle, appends to it, or cuts
// it short while vtbtool converts it (vtbtool held with SIGSTOP the while):
// the file fails with "changed while it was read" and nothing is published.
TEST(DiskSources, ASourceChangedMidRunFailsAndPublishesNothing) {
  TempDir dir;
  fs::create_directory(dir / "out");
  struct Change {
    const char* what;
    std::string command;
  } changes[] = {
      {"rewritten", "printf x | dd of=BIG.VTB bs=1 seek=100000000 conv=notrunc status=none"},
      {"appended", "printf xxxx >>BIG.VTB"},
      {"cut short", "truncate -s 300M BIG.VTB"},
  };
  for (const Change& change : changes) {
    fs::remove(dir / "BIG.VTB");
    writeLargeWideFile(dir / "BIG.VTB", 1'000'000);
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(errPipe[1], 2);
      if (::chdir(dir.path.c_str()) != 0) ::_exit(99);
      ::execl(VTBTOOL_PATH, VTBTOOL_PATH, "convert", "-q", "-o", "out", "BIG.VTB", nullptr);
      ::_exit(98);
    }
    ::close(errPipe[1]);
    ASSERT_FALSE(growingTemporary(pid, dir / "out", 1u << 20).empty()) << change.what;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(sh("cd " + quoted(dir.path) + " && " + change.command), 0) << change.what;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    std::string err;
    char chunk[4096];
    for (ssize_t got; (got = ::read(errPipe[0], chunk, sizeof chunk)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      err.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(errPipe[0]);
    const int raw = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << change.what << ": " << raw;
    EXPECT_NE(err.find("vtbtool: BIG.VTB: changed while it was read\n"), std::string::npos) << change.what << err;
    EXPECT_TRUE(namesIn(dir / "out").empty()) << change.what;
  }
}

}  // namespace
}  // namespace tramo::test
